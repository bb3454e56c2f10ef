#pragma once
// Planes, spheres, triangles, rays and segments (TVXMathTypes.h), and the Gaussian solver behind
// barycentric coordinates. Nothing here allocates; outputs may be the same structure as an input.
// Null arguments of the plane and sphere functions are reported ("null argument") and change
// nothing.

#include "engine/math/TVXMathTypes.h"
#include "engine/math/TVXVector.h"

// ---- Planes ----
void TVXPlaneMake(TVXPlane* out, TVXFloat a, TVXFloat b, TVXFloat c, TVXFloat d);
void TVXPlaneMakeWithNormal(TVXPlane* out, const TVXVector3* normal, TVXFloat d);
// The plane through the point with that normal: d = −(point · normal).
void TVXPlaneMakeWithVectors(TVXPlane* out, const TVXVector3* point, const TVXVector3* normal);
// The plane through three points (normal (p2 − p1) × (p3 − p1), normalised); false, with the plane
// (0, 0, 0, 0), when the points are collinear or equal.
bool TVXPlaneMakeWithPoints(TVXPlane* out, const TVXVector3* p1, const TVXVector3* p2, const TVXVector3* p3);
bool TVXPlaneMakeWithTriangle(TVXPlane* out, const TVXTriangle3* triangle);
bool TVXPlaneIsEqualToPlane(const TVXPlane* a, const TVXPlane* b);
// Divides the four coefficients by the length of the normal (a zero normal is not checked).
void TVXPlaneNormalize(TVXPlane* plane);
// v − (v · n + d)·n with n the normalised normal (exact for a normalised plane).
void TVXPlaneProjectVector3(const TVXPlane* plane, const TVXVector3* v, TVXVector3* out);

// ---- Spheres ----
void TVXSphereMake(TVXSphere* out, const TVXVector3* center, TVXFloat radius);
bool TVXSphereIsEqualToSphere(const TVXSphere* a, const TVXSphere* b);
bool TVXSphereContainsPoint(const TVXSphere* sphere, const TVXVector3* point);
bool TVXSphereContainsSegment3(const TVXSphere* sphere, const TVXSegment3* segment);
// The smallest sphere holding both (one of them when it holds the other).
void TVXSphereMakeByMergingSpheres(TVXSphere* out, const TVXSphere* a, const TVXSphere* b);

// ---- Triangles ----
// Nine scalars: three points.
inline void TVXTriangle3Make(TVXTriangle3* out, const TVXFloat* points) {
    *out = {{points[0], points[1], points[2]}, {points[3], points[4], points[5]}, {points[6], points[7], points[8]}};
}
inline void TVXTriangle3MakeWithPoints(TVXTriangle3* out, const TVXVector3* p0, const TVXVector3* p1,
                                       const TVXVector3* p2) {
    *out = {*p0, *p1, *p2};
}
inline void TVXTriangle3Copy(const TVXTriangle3* src, TVXTriangle3* dst) { *dst = *src; }
// The point of an index below 3; null, reported, for a larger one.
TVXVector3* TVXTriangle3PointAtIndex(TVXTriangle3* triangle, int index);
// The normalised (p1 − p0) × (p2 − p0); zero for a degenerate triangle.
void TVXTriangle3Normal(const TVXTriangle3* triangle, TVXVector3* out);
// Centred on the centroid, with the largest distance from it to the points as radius.
void TVXTriangle3BoundingSphere(const TVXTriangle3* triangle, TVXSphere* out);
void TVXTriangle3BoundingBox(const TVXTriangle3* triangle, TVXVector3* minimum, TVXVector3* maximum);
// λ0·p0 + λ1·p1 + λ2·p2 = p with λ0 + λ1 + λ2 = 1; false with (0, 0, 0) when the system has no
// solution (warning "TVXTriangle3BarycentricCoordinates: unable to solve the equation").
bool TVXTriangle3BarycentricCoordinates(const TVXTriangle3* triangle, const TVXVector3* p, TVXVector3* out);
// Whether p lies inside the triangle, edges included; a point a little off the triangle's plane
// above its interior still counts as inside. A degenerate triangle contains no point.
bool TVXTriangle3ContainsPoint(const TVXTriangle3* triangle, const TVXVector3* p);

// ---- Rays and segments ----
inline void TVXRay3Make(TVXRay3* out, const TVXVector3* origin, const TVXVector3* direction) {
    *out = {*origin, *direction};
}
inline void TVXRay3Copy(const TVXRay3* src, TVXRay3* dst) { *dst = *src; }
inline TVXVector3* TVXRay3Origin(TVXRay3* ray) { return &ray->origin; }
inline TVXVector3* TVXRay3Vector(TVXRay3* ray) { return &ray->direction; }
// Origin A, direction the normalised B − A.
inline void TVXRay3MakeWithSegment(TVXRay3* out, const TVXSegment3* segment) {
    TVXVector3 direction;
    TVXVector3Sub(&segment->b, &segment->a, &direction);
    TVXVector3Normalize(&direction);
    *out = {segment->a, direction};
}
// The origin as a point, the direction keeping its length.
inline void TVXRay3MultMatrix4x4(const TVXRay3* ray, const TVXMatrix4x4* m, TVXRay3* out) {
    TVXRay3 r;
    TVXVector3MultMatrix4x4(&ray->origin, m, &r.origin);
    TVXVector3Rotate(&ray->direction, m, &r.direction);
    *out = r;
}
inline void TVXRay3Invert(TVXRay3* ray) { TVXVector3Neg(&ray->direction); }
inline void TVXSegment3Make(TVXSegment3* out, const TVXVector3* a, const TVXVector3* b) { *out = {*a, *b}; }
inline void TVXSegment3Copy(const TVXSegment3* src, TVXSegment3* dst) { *dst = *src; }
inline TVXVector3* TVXSegment3PointA(TVXSegment3* segment) { return &segment->a; }
inline TVXVector3* TVXSegment3PointB(TVXSegment3* segment) { return &segment->b; }
inline void TVXSegment3MultMatrix4x4(const TVXSegment3* segment, const TVXMatrix4x4* m, TVXSegment3* out) {
    TVXSegment3 s;
    TVXVector3MultMatrix4x4(&segment->a, m, &s.a);
    TVXVector3MultMatrix4x4(&segment->b, m, &s.b);
    *out = s;
}
// Whether the projection of p onto the segment's line falls after A and up to B (the distance of
// p from the line is not looked at).
inline bool TVXSegment3ContainsPoint(const TVXSegment3* segment, const TVXVector3* p) {
    TVXVector3 ab, ap, bp;
    TVXVector3Sub(&segment->b, &segment->a, &ab);
    TVXVector3Sub(p, &segment->a, &ap);
    TVXVector3Sub(p, &segment->b, &bp);
    return TVXVector3Dot(&ab, &ap) > 0 && TVXVector3Dot(&ab, &bp) <= 0;
}

// ---- Linear solver ----
// Solves n equations in k variables given as an augmented matrix stored column by column (row r,
// column c at a[r + c·n]; columns 0..k−1 the coefficients, column k the right-hand side), changing
// the matrix in place; the elimination runs over n columns, so n = k + 1. False, with x zero, when
// a pivot of one of the first k rows is below 1e-6 in magnitude.
bool TVXGaussianSolve(TVXFloat* a, int n, int k, TVXFloat* x);
