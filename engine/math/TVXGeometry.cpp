/*
 * Plane, sphere and triangle arithmetic with a small linear solver, all on storage the caller
 * owns. A plane is the set a·x + b·y + c·z + d = 0 and stores d first, which is why its brace
 * initialisers begin with d. Plane and sphere functions check their pointers; of the triangle
 * functions, only the indexed accessor does. Barycentric coordinates go through the solver, while
 * the containment test works from cross products alone.
 */
#include "engine/math/TVXGeometry.h"

#include <cmath>
#include <utility>

#include "engine/foundation/TVXLog.h"

void TVXPlaneMake(TVXPlane* out, TVXFloat a, TVXFloat b, TVXFloat c, TVXFloat d) {
    if (!TVX_CHECK_ARGUMENT(out)) return;
    *out = {d, a, b, c};
}

void TVXPlaneMakeWithNormal(TVXPlane* out, const TVXVector3* normal, TVXFloat d) {
    if (!TVX_CHECK_ARGUMENT(out) || !TVX_CHECK_ARGUMENT(normal)) return;
    *out = {d, normal->x, normal->y, normal->z};
}

// The normal is stored at the length given, and d scales with it: point (0, 0, 2) with normal (0,
// 0, 1) gives d = −2.
void TVXPlaneMakeWithVectors(TVXPlane* out, const TVXVector3* point, const TVXVector3* normal) {
    if (!TVX_CHECK_ARGUMENT(out) || !TVX_CHECK_ARGUMENT(point) || !TVX_CHECK_ARGUMENT(normal)) return;
    *out = {-TVXVector3Dot(point, normal), normal->x, normal->y, normal->z};
}

bool TVXPlaneMakeWithPoints(TVXPlane* out, const TVXVector3* p1, const TVXVector3* p2, const TVXVector3* p3) {
    if (!TVX_CHECK_ARGUMENT(out) || !TVX_CHECK_ARGUMENT(p1) || !TVX_CHECK_ARGUMENT(p2) || !TVX_CHECK_ARGUMENT(p3))
        return false;
    const TVXFloat x1 = p1->x, y1 = p1->y, z1 = p1->z, x2 = p2->x, y2 = p2->y, z2 = p2->z, x3 = p3->x, y3 = p3->y,
                   z3 = p3->z;
    // A, B and C are the expanded cross product of two edges, and D is minus the determinant of
    // the three points. For (0, 0, 1), (1, 0, 1), (0, 1, 1) this gives A = B = 0, C = 1, D = −1,
    // the plane z = 1. Swapping two points flips all four signs.
    const TVXFloat A = y1 * (z2 - z3) + y2 * (z3 - z1) + y3 * (z1 - z2);
    const TVXFloat B = z1 * (x2 - x3) + z2 * (x3 - x1) + z3 * (x1 - x2);
    const TVXFloat C = x1 * (y2 - y3) + x2 * (y3 - y1) + x3 * (y1 - y2);
    const TVXFloat D = -(x1 * (y2 * z3 - y3 * z2) + x2 * (y3 * z1 - y1 * z3) + x3 * (y1 * z2 - y2 * z1));
    const TVXFloat L = std::sqrt(A * A + B * B + C * C);
    // Only an exact zero is refused; it also guards the divisions below.
    if (L == 0) {
        *out = {0, 0, 0, 0};
        return false;
    }
    *out = {D / L, A / L, B / L, C / L};
    return true;
}

bool TVXPlaneMakeWithTriangle(TVXPlane* out, const TVXTriangle3* triangle) {
    if (!TVX_CHECK_ARGUMENT(triangle)) return false;
    return TVXPlaneMakeWithPoints(out, &triangle->p0, &triangle->p1, &triangle->p2);
}

bool TVXPlaneIsEqualToPlane(const TVXPlane* a, const TVXPlane* b) {
    // Identity is tested first, so two null pointers compare equal without a report. Otherwise the
    // coefficients must match exactly: scaled versions of one plane are different.
    if (a == b) return true;
    if (!TVX_CHECK_ARGUMENT(a) || !TVX_CHECK_ARGUMENT(b)) return false;
    return a->d == b->d && a->a == b->a && a->b == b->b && a->c == b->c;
}

void TVXPlaneNormalize(TVXPlane* plane) {
    if (!TVX_CHECK_ARGUMENT(plane)) return;
    // The length is taken once, before the plane is overwritten. Dividing d as well keeps the same
    // set of points: normal (0, 0, 2) with d = −4 becomes (0, 0, 1) with d = −2.
    const TVXFloat length = std::sqrt(plane->a * plane->a + plane->b * plane->b + plane->c * plane->c);
    *plane = {plane->d / length, plane->a / length, plane->b / length, plane->c / length};
}

void TVXPlaneProjectVector3(const TVXPlane* plane, const TVXVector3* v, TVXVector3* out) {
    if (!TVX_CHECK_ARGUMENT(plane) || !TVX_CHECK_ARGUMENT(v) || !TVX_CHECK_ARGUMENT(out)) return;
    TVXVector3 n = {plane->a, plane->b, plane->c};
    TVXVector3Normalize(&n);
    // Signed distance along the normal. For the plane z = 1 (d = −1) and v = (2, 3, 5) it is 4,
    // and stepping back by it gives (2, 3, 1). Only the local normal is normalised; d is used as
    // stored.
    const TVXFloat distance = TVXVector3Dot(v, &n) + plane->d;
    *out = {v->x - distance * n.x, v->y - distance * n.y, v->z - distance * n.z};
}

void TVXSphereMake(TVXSphere* out, const TVXVector3* center, TVXFloat radius) {
    if (!TVX_CHECK_ARGUMENT(out) || !TVX_CHECK_ARGUMENT(center)) return;
    *out = {radius, *center};
}

bool TVXSphereIsEqualToSphere(const TVXSphere* a, const TVXSphere* b) {
    if (a == b) return true;
    if (!TVX_CHECK_ARGUMENT(a) || !TVX_CHECK_ARGUMENT(b)) return false;
    return a->radius == b->radius && TVXVector3IsEqualToVector3(&a->center, &b->center);
}

bool TVXSphereContainsPoint(const TVXSphere* sphere, const TVXVector3* point) {
    if (!TVX_CHECK_ARGUMENT(sphere) || !TVX_CHECK_ARGUMENT(point)) return false;
    return sphere->radius >= TVXVector3Distance(&sphere->center, point);
}

bool TVXSphereContainsSegment3(const TVXSphere* sphere, const TVXSegment3* segment) {
    if (!TVX_CHECK_ARGUMENT(sphere) || !TVX_CHECK_ARGUMENT(segment)) return false;
    // A sphere is convex, so holding both end points means holding the whole segment.
    return TVXSphereContainsPoint(sphere, &segment->a) && TVXSphereContainsPoint(sphere, &segment->b);
}

void TVXSphereMakeByMergingSpheres(TVXSphere* out, const TVXSphere* a, const TVXSphere* b) {
    if (!TVX_CHECK_ARGUMENT(out) || !TVX_CHECK_ARGUMENT(a) || !TVX_CHECK_ARGUMENT(b)) return;
    // Copies let out be the same structure as a or b, since out is written in two steps at the
    // end.
    const TVXSphere sa = *a, sb = *b;
    const TVXFloat distance = TVXVector3Distance(&sa.center, &sb.center);
    // These two tests also cover equal centres: at distance 0 the larger radius wins, so no zero
    // vector gets normalised below.
    if (sb.radius >= distance + sa.radius) {
        *out = sb;
        return;
    }
    if (sa.radius >= distance + sb.radius) {
        *out = sa;
        return;
    }
    // The merged sphere spans the two outermost points on the line through the centres. With
    // radius 1 at x = 0 (a) and x = 4 (b), u points to −x, farB is x = 5 and farA is x = −1,
    // giving radius 3 and centre x = 2.
    TVXVector3 u;
    TVXVector3Sub(&sa.center, &sb.center, &u);
    TVXVector3Normalize(&u);
    const TVXVector3 farB = {sb.center.x - u.x * sb.radius, sb.center.y - u.y * sb.radius,
                             sb.center.z - u.z * sb.radius};
    const TVXVector3 farA = {sa.center.x + u.x * sa.radius, sa.center.y + u.y * sa.radius,
                             sa.center.z + u.z * sa.radius};
    out->radius = TVXVector3Distance(&farB, &farA) / 2;
    TVXVector3MidVector(&farB, &farA, &out->center);
}

TVXVector3* TVXTriangle3PointAtIndex(TVXTriangle3* triangle, int index) {
    if (!TVX_CHECK_ARGUMENT(triangle)) return nullptr;
    if (!TVX_ASSERT_TEXT("index < 3", index >= 0 && index < 3, "TVXTriangle3PointAtIndex: index out of bounds (%d)",
                         index))
        return nullptr;
    // The result points into the triangle, so writing through it moves that corner.
    TVXVector3* points[3] = {&triangle->p0, &triangle->p1, &triangle->p2};
    return points[index];
}

void TVXTriangle3Normal(const TVXTriangle3* triangle, TVXVector3* out) {
    TVXVector3 u, v;
    TVXVector3Sub(&triangle->p1, &triangle->p0, &u);
    TVXVector3Sub(&triangle->p2, &triangle->p0, &v);
    TVXVector3CrossProduct(&u, &v, out);
    TVXVector3Normalize(out);
}

// The sphere encloses the triangle but need not be the smallest that does. For (0, 0, 0), (3, 0,
// 0), (0, 3, 0) the centroid is (1, 1, 0) and the radius √5, about 2.24, while a sphere centred on
// the long edge manages with about 2.12.
void TVXTriangle3BoundingSphere(const TVXTriangle3* triangle, TVXSphere* out) {
    const TVXVector3 c = {(triangle->p0.x + triangle->p1.x + triangle->p2.x) / 3,
                          (triangle->p0.y + triangle->p1.y + triangle->p2.y) / 3,
                          (triangle->p0.z + triangle->p1.z + triangle->p2.z) / 3};
    const TVXFloat r = std::max({TVXVector3Distance(&c, &triangle->p0), TVXVector3Distance(&c, &triangle->p1),
                                 TVXVector3Distance(&c, &triangle->p2)});
    *out = {r, c};
}

void TVXTriangle3BoundingBox(const TVXTriangle3* triangle, TVXVector3* minimum, TVXVector3* maximum) {
    // The copy keeps all three corners readable when minimum or maximum points at one of them.
    const TVXTriangle3 t = *triangle;
    TVXVector3Min(&t.p0, &t.p1, minimum);
    TVXVector3Min(minimum, &t.p2, minimum);
    TVXVector3Max(&t.p0, &t.p1, maximum);
    TVXVector3Max(maximum, &t.p2, maximum);
}

bool TVXTriangle3BarycentricCoordinates(const TVXTriangle3* triangle, const TVXVector3* p, TVXVector3* out) {
    // Columns (p0, 1), (p1, 1), (p2, 1) and (p, 1).
    TVXFloat a[16] = {
        triangle->p0.x, triangle->p0.y, triangle->p0.z, 1, triangle->p1.x, triangle->p1.y, triangle->p1.z, 1,
        triangle->p2.x, triangle->p2.y, triangle->p2.z, 1, p->x,           p->y,           p->z,           1};
    // Four equations (x, y, z and the weights' sum of 1) in three unknowns. The row of ones keeps
    // the columns independent even when the triangle's plane passes through the origin.
    TVXFloat x[3];
    if (!TVXGaussianSolve(a, 4, 3, x)) {
        TVX_LOG_WARNING("TVXTriangle3BarycentricCoordinates: unable to solve the equation");
        *out = {0, 0, 0};
        return false;
    }
    *out = {x[0], x[1], x[2]};
    return true;
}

bool TVXTriangle3ContainsPoint(const TVXTriangle3* triangle, const TVXVector3* p) {
    TVXVector3 u, v, w, vw, vu, uw, uv;
    TVXVector3Sub(&triangle->p1, &triangle->p0, &u);
    TVXVector3Sub(&triangle->p2, &triangle->p0, &v);
    TVXVector3Sub(p, &triangle->p0, &w);
    TVXVector3CrossProduct(&v, &w, &vw);
    TVXVector3CrossProduct(&v, &u, &vu);
    // A negative product puts p across the edge p0–p2 from p1; the second test does the same for
    // edge p0–p1 and p2. Both are needed because the lengths used below lose the sign.
    if (TVXVector3Dot(&vw, &vu) < 0) return false;
    TVXVector3CrossProduct(&u, &w, &uw);
    TVXVector3CrossProduct(&u, &v, &uv);
    if (TVXVector3Dot(&uw, &uv) < 0) return false;
    const TVXFloat d = TVXVector3Length(&uv);
    if (d == 0) return false;
    // r and t are the weights of p1 and p2. For (0, 0, 0), (1, 0, 0), (0, 1, 0) and p = (0.25,
    // 0.5, 0), r = 0.25 and t = 0.5, and their sum 0.75 puts p inside.
    const TVXFloat r = TVXVector3Length(&vw) / d, t = TVXVector3Length(&uw) / d;
    return r <= 1 && t <= 1 && r + t <= 1;
}

bool TVXGaussianSolve(TVXFloat* a, int n, int k, TVXFloat* x) {
    if (!TVX_CHECK_ARGUMENT(a) || !TVX_CHECK_ARGUMENT(x)) return false;
    // The elimination reads n columns: any other shape would read past the matrix.
    if (!TVX_ASSERT(n == k + 1 && k > 0, "the augmented matrix has k + 1 columns")) return false;
    auto at = [&](int r, int c) -> TVXFloat& { return a[r + c * n]; };
    // Cleared before elimination, so a failed pivot leaves zeros; the argument checks above return
    // with x untouched.
    for (int i = 0; i < k; ++i) x[i] = 0;
    for (int i = 0; i < n; ++i) {
        // Partial pivoting: the largest remaining entry of the column moves to row i, which avoids
        // dividing by a small or zero one. The swap includes column k so each right-hand side
        // stays with its equation.
        int best = i;
        for (int r = i + 1; r < n; ++r)
            if (std::fabs(at(r, i)) > std::fabs(at(best, i))) best = r;
        if (best != i && i <= k)
            for (int c = i; c <= k; ++c) std::swap(at(i, c), at(best, c));
        if (std::fabs(at(i, i)) < 1e-6) {
            // A tiny pivot is fatal only in a coefficient column. The last pass, i = k, looks at
            // the spare row, which back substitution never reads.
            if (i < k) return false;
            continue;
        }
        for (int r = i + 1; r < n; ++r) {
            const TVXFloat f = at(r, i) / at(i, i);
            for (int c = n - 1; c >= i; --c) at(r, c) -= f * at(i, c);
        }
    }
    // Back substitution runs upwards because each row needs the unknowns after it. With k = 1 and
    // the rows 2x = 6 and 4x = 12, the second becomes the pivot row and x = 12 / 4 = 3.
    for (int i = k - 1; i >= 0; --i) {
        TVXFloat sum = at(i, k);
        for (int j = i + 1; j < k; ++j) sum -= at(i, j) * x[j];
        x[i] = sum / at(i, i);
    }
    return true;
}
