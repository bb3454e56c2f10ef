#pragma once
// Quaternions (x, y, z, w): rotations in the engine's convention (TVXMathTypes.h). Nothing keeps
// them normalised but TVXQuaternionNormalize.

#include <cmath>

#include "engine/math/TVXMathTypes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXVector.h"

inline void TVXQuaternionMake(TVXQuaternion* out, TVXFloat x, TVXFloat y, TVXFloat z, TVXFloat w) {
    *out = {x, y, z, w};
}
inline void TVXQuaternionMakeIdentity(TVXQuaternion* q) { *q = {0, 0, 0, 1}; }
inline bool TVXQuaternionIsIdentity(const TVXQuaternion* q) { return q->x == 0 && q->y == 0 && q->z == 0 && q->w == 1; }
inline void TVXQuaternionMakeZero(TVXQuaternion* q) { *q = {0, 0, 0, 0}; }
inline void TVXQuaternionCopy(const TVXQuaternion* src, TVXQuaternion* dst) { *dst = *src; }
inline bool TVXQuaternionIsEqualToQuaternion(const TVXQuaternion* a, const TVXQuaternion* b) {
    return TVXVector4IsEqualToVector4(a, b);
}
inline void TVXQuaternionAdd(const TVXQuaternion* a, const TVXQuaternion* b, TVXQuaternion* out) {
    TVXVector4Add(a, b, out);
}
inline void TVXQuaternionSub(const TVXQuaternion* a, const TVXQuaternion* b, TVXQuaternion* out) {
    TVXVector4Sub(a, b, out);
}
inline void TVXQuaternionMultFloat(const TVXQuaternion* q, TVXQuaternion* out, TVXFloat s) {
    *out = {q->x * s, q->y * s, q->z * s, q->w * s};
}
inline TVXFloat TVXQuaternionDot(const TVXQuaternion* a, const TVXQuaternion* b) { return TVXVector4Dot(a, b); }
inline TVXFloat TVXQuaternionNorm(const TVXQuaternion* q) { return TVXVector4Length(q); }
// Unchanged when the norm is 0 or exactly 1.
inline void TVXQuaternionNormalize(TVXQuaternion* q) {
    const TVXFloat n = TVXQuaternionNorm(q);
    if (n == 0 || n == 1) return;
    *q = {q->x / n, q->y / n, q->z / n, q->w / n};
}
inline void TVXQuaternionConjugate(TVXQuaternion* q) { *q = {-q->x, -q->y, -q->z, q->w}; }
// Unchanged when the norm is 0; else the conjugate divided by the norm (the inverse of a unit
// quaternion).
inline void TVXQuaternionInvert(TVXQuaternion* q) {
    const TVXFloat n = TVXQuaternionNorm(q);
    if (n == 0) return;
    *q = {-q->x / n, -q->y / n, -q->z / n, q->w / n};
}
// The Hamilton product a·b (b turns first, then a).
inline void TVXQuaternionMult(const TVXQuaternion* a, const TVXQuaternion* b, TVXQuaternion* out) {
    const TVXQuaternion p = *a, q = *b;
    *out = {p.w * q.x + q.w * p.x + (p.y * q.z - p.z * q.y), p.w * q.y + q.w * p.y + (p.z * q.x - p.x * q.z),
            p.w * q.z + q.w * p.z + (p.x * q.y - p.y * q.x), p.w * q.w - (p.x * q.x + p.y * q.y + p.z * q.z)};
}
// (x, y, z) through m as a point; w copied.
inline void TVXQuaternionMultMatrix4x4(const TVXQuaternion* q, const TVXMatrix4x4* m, TVXQuaternion* out) {
    TVXVector3 v = {q->x, q->y, q->z};
    TVXVector3MultMatrix4x4(&v, m, &v);
    *out = {v.x, v.y, v.z, q->w};
}
// The identity for an axis of length exactly 0; else (axis/‖axis‖·sin(angle/2), cos(angle/2)).
inline void TVXQuaternionMakeAxisAngle(TVXQuaternion* out, const TVXVector4* axisAngle) {
    const TVXFloat length =
        std::sqrt(axisAngle->x * axisAngle->x + axisAngle->y * axisAngle->y + axisAngle->z * axisAngle->z);
    if (length == 0) {
        TVXQuaternionMakeIdentity(out);
        return;
    }
    const TVXFloat s = std::sin(axisAngle->w / 2) / length;
    *out = {axisAngle->x * s, axisAngle->y * s, axisAngle->z * s, std::cos(axisAngle->w / 2)};
}
void TVXQuaternionGetAxisAngle(const TVXQuaternion* q, TVXVector4* out);
inline void TVXQuaternionGetMatrix4x4(const TVXQuaternion* q, TVXMatrix4x4* out) { TVXMatrix4x4MakeRotation(out, q); }
// Reads m0..m2, m4..m6 and m8..m10 only, taking them as a pure rotation.
void TVXQuaternionMakeFromMatrix4x4(TVXQuaternion* out, const TVXMatrix4x4* m);
// Along the shorter arc; linear when the two are within 0.001 of each other. The result is not
// normalised and t is not clamped.
void TVXQuaternionSlerp(const TVXQuaternion* a, const TVXQuaternion* b, TVXQuaternion* out, TVXFloat t);
void TVXQuaternionMakeEuler(TVXQuaternion* out, TVXFloat x, TVXFloat y, TVXFloat z);
// At the poles all of the turn about X and Z goes into the X angle and Z is 0.
void TVXQuaternionGetEuler(const TVXQuaternion* q, TVXVector3* out);
