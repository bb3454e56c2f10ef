#pragma once
// Vectors of two, three and four engine scalars, and 32-bit rectangles. Unless a function says
// otherwise, the output may be the same structure as an input. Division by zero is guarded only
// where said (normalising, rescaling, normalised dots, TVXVector3Div and TVXVector3DivFloat);
// elsewhere a zero divisor gives the IEEE infinities and NaNs.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/math/TVXMathTypes.h"
#include "engine/math/TVXMatrix4x4.h"
#include "platform/Ks/core/KsValue.h"

// ---- Two components ----

inline void TVXVector2Make(TVXVector2* out, TVXFloat x, TVXFloat y) { *out = {x, y}; }
inline TVXVector2 TVXMakeVector2(TVXFloat x, TVXFloat y) { return {x, y}; }
inline bool TVXVector2IsEqualToVector2(const TVXVector2* a, const TVXVector2* b) {
    return a->x == b->x && a->y == b->y;
}
inline TVXFloat TVXVector2GetAngle(const TVXVector2* v) { return std::atan2(v->y, v->x); }
inline TVXFloat TVXVector2Dot(const TVXVector2* a, const TVXVector2* b) { return a->x * b->x + a->y * b->y; }
inline TVXFloat TVXVector2Length(const TVXVector2* v) { return std::sqrt(v->x * v->x + v->y * v->y); }
inline TVXFloat TVXVector2Distance(const TVXVector2* a, const TVXVector2* b) {
    const TVXFloat dx = a->x - b->x, dy = a->y - b->y;
    return std::sqrt(dx * dx + dy * dy);
}
// (a·b) / (‖a‖·‖b‖); 0 when that product of lengths is 0.
inline TVXFloat TVXVector2NormalizedDot(const TVXVector2* a, const TVXVector2* b) {
    const TVXFloat lengths = TVXVector2Length(a) * TVXVector2Length(b);
    return lengths == 0 ? 0 : TVXVector2Dot(a, b) / lengths;
}
// 0 for parallel vectors, π for opposite ones.
inline TVXFloat TVXVector2Angle(const TVXVector2* a, const TVXVector2* b) {
    const TVXFloat c = TVXVector2NormalizedDot(a, b);
    if (c >= 1) return 0;
    if (c <= -1) return std::numbers::pi;
    return std::acos(c);
}
inline void TVXVector2Add(const TVXVector2* a, const TVXVector2* b, TVXVector2* out) {
    *out = {a->x + b->x, a->y + b->y};
}
inline void TVXVector2Sub(const TVXVector2* a, const TVXVector2* b, TVXVector2* out) {
    *out = {a->x - b->x, a->y - b->y};
}
inline void TVXVector2MultFloat(const TVXVector2* v, TVXVector2* out, TVXFloat s) { *out = {v->x * s, v->y * s}; }
// Unchanged when the squared length is 0 or the length is exactly 1.
inline void TVXVector2Normalize(TVXVector2* v) {
    const TVXFloat squared = v->x * v->x + v->y * v->y;
    if (squared == 0) return;
    const TVXFloat length = std::sqrt(squared);
    if (length == 1) return;
    *v = {v->x / length, v->y / length};
}
// Unchanged when v is zero or already of that length.
inline void TVXVector2Rescale(TVXVector2* v, TVXFloat length) {
    const TVXFloat current = TVXVector2Length(v);
    if (current == 0 || current == length) return;
    const TVXFloat f = length / current;
    *v = {v->x * f, v->y * f};
}
inline void TVXVector2Rotate(const TVXVector2* v, TVXVector2* out, TVXFloat angle) {
    const TVXFloat c = std::cos(angle), s = std::sin(angle);
    *out = {v->x * c - v->y * s, v->x * s + v->y * c};
}

// ---- Three components ----

inline void TVXVector3Make(TVXVector3* out, TVXFloat x, TVXFloat y, TVXFloat z) { *out = {x, y, z}; }
inline TVXVector3* TVXMakeVector3(TVXVector3* out, TVXFloat x, TVXFloat y, TVXFloat z) {
    *out = {x, y, z};
    return out;
}
inline void TVXVector3MakeWithBuffer(TVXVector3* out, const TVXFloat* buffer) {
    *out = {buffer[0], buffer[1], buffer[2]};
}
inline void TVXVector3Copy(const TVXVector3* src, TVXVector3* dst) { *dst = *src; }
inline void TVXVector3MakeZero(TVXVector3* v) { *v = {0, 0, 0}; }
inline bool TVXVector3IsZero(const TVXVector3* v) { return v->x == 0 && v->y == 0 && v->z == 0; }
inline bool TVXVector3IsEqualToVector3(const TVXVector3* a, const TVXVector3* b) {
    return a->x == b->x && a->y == b->y && a->z == b->z;
}
inline TVXFloat TVXVector3Dot(const TVXVector3* a, const TVXVector3* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z;
}
// The squared length and the squared distance.
inline TVXFloat TVXVector3LengthUnit(const TVXVector3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }
inline TVXFloat TVXVector3DistanceUnit(const TVXVector3* a, const TVXVector3* b) {
    const TVXFloat dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
    return dx * dx + dy * dy + dz * dz;
}
inline TVXFloat TVXVector3Length(const TVXVector3* v) { return std::sqrt(TVXVector3LengthUnit(v)); }
inline TVXFloat TVXVector3Distance(const TVXVector3* a, const TVXVector3* b) {
    return std::sqrt(TVXVector3DistanceUnit(a, b));
}
inline TVXFloat TVXVector3NormalizedDot(const TVXVector3* a, const TVXVector3* b) {
    const TVXFloat lengths = TVXVector3Length(a) * TVXVector3Length(b);
    return lengths == 0 ? 0 : TVXVector3Dot(a, b) / lengths;
}
inline TVXFloat TVXVector3Angle(const TVXVector3* a, const TVXVector3* b) {
    const TVXFloat c = TVXVector3NormalizedDot(a, b);
    if (c >= 1) return 0;
    if (c <= -1) return std::numbers::pi;
    return std::acos(c);
}
inline void TVXVector3Add(const TVXVector3* a, const TVXVector3* b, TVXVector3* out) {
    *out = {a->x + b->x, a->y + b->y, a->z + b->z};
}
inline void TVXVector3Sub(const TVXVector3* a, const TVXVector3* b, TVXVector3* out) {
    *out = {a->x - b->x, a->y - b->y, a->z - b->z};
}
inline void TVXVector3Mult(const TVXVector3* a, const TVXVector3* b, TVXVector3* out) {
    *out = {a->x * b->x, a->y * b->y, a->z * b->z};
}
// A component whose divisor is 0 is not written.
inline void TVXVector3Div(const TVXVector3* a, const TVXVector3* b, TVXVector3* out) {
    const TVXVector3 n = *a, d = *b;
    if (d.x != 0) out->x = n.x / d.x;
    if (d.y != 0) out->y = n.y / d.y;
    if (d.z != 0) out->z = n.z / d.z;
}
inline void TVXVector3AddFloat(const TVXVector3* v, TVXVector3* out, TVXFloat s) {
    *out = {v->x + s, v->y + s, v->z + s};
}
inline void TVXVector3SubFloat(const TVXVector3* v, TVXVector3* out, TVXFloat s) {
    *out = {v->x - s, v->y - s, v->z - s};
}
inline void TVXVector3MultFloat(const TVXVector3* v, TVXVector3* out, TVXFloat s) {
    *out = {v->x * s, v->y * s, v->z * s};
}
// Nothing is written when s is 0.
inline void TVXVector3DivFloat(const TVXVector3* v, TVXVector3* out, TVXFloat s) {
    if (s == 0) return;
    *out = {v->x / s, v->y / s, v->z / s};
}
inline void TVXVector3Neg(TVXVector3* v) { *v = {-v->x, -v->y, -v->z}; }
// Mirrors in the YZ plane.
inline void TVXVector3SimX(TVXVector3* v) { v->x = -v->x; }
inline void TVXVector3CrossProduct(const TVXVector3* a, const TVXVector3* b, TVXVector3* out) {
    *out = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
}
inline void TVXVector3MidVector(const TVXVector3* a, const TVXVector3* b, TVXVector3* out) {
    *out = {(a->x + b->x) * 0.5, (a->y + b->y) * 0.5, (a->z + b->z) * 0.5};
}
inline void TVXVector3Lerp(const TVXVector3* a, const TVXVector3* b, TVXVector3* out, TVXFloat t) {
    *out = {a->x + t * (b->x - a->x), a->y + t * (b->y - a->y), a->z + t * (b->z - a->z)};
}
// s·a + t·b.
inline void TVXVector3Combine(const TVXVector3* a, const TVXVector3* b, TVXVector3* out, TVXFloat s, TVXFloat t) {
    *out = {s * a->x + t * b->x, s * a->y + t * b->y, s * a->z + t * b->z};
}
inline void TVXVector3Normalize(TVXVector3* v) {
    const TVXFloat squared = TVXVector3LengthUnit(v);
    if (squared == 0) return;
    const TVXFloat length = std::sqrt(squared);
    if (length == 1) return;
    *v = {v->x / length, v->y / length, v->z / length};
}
inline void TVXVector3Rescale(TVXVector3* v, TVXFloat length) {
    const TVXFloat current = TVXVector3Length(v);
    if (current == 0 || current == length) return;
    const TVXFloat f = length / current;
    *v = {v->x * f, v->y * f, v->z * f};
}
inline void TVXVector3Min(const TVXVector3* a, const TVXVector3* b, TVXVector3* out) {
    *out = {std::min(a->x, b->x), std::min(a->y, b->y), std::min(a->z, b->z)};
}
inline void TVXVector3Max(const TVXVector3* a, const TVXVector3* b, TVXVector3* out) {
    *out = {std::max(a->x, b->x), std::max(a->y, b->y), std::max(a->z, b->z)};
}
// The projection of a onto the direction of b; b itself when b is zero.
inline void TVXVector3Project(const TVXVector3* a, const TVXVector3* b, TVXVector3* out) {
    const TVXFloat squared = TVXVector3LengthUnit(b);
    if (squared == 0) {
        *out = *b;
        return;
    }
    TVXVector3MultFloat(b, out, TVXVector3Dot(a, b) / squared);
}
// v as a direction through the upper-left 3x3 part of m.
inline void TVXVector3RotateAndScale(const TVXVector3* v, const TVXMatrix4x4* m, TVXVector3* out) {
    const TVXFloat x = v->x, y = v->y, z = v->z;
    const TVXFloat* e = m->m;
    *out = {x * e[0] + y * e[4] + z * e[8], x * e[1] + y * e[5] + z * e[9], x * e[2] + y * e[6] + z * e[10]};
}
// The same, keeping the length of v.
inline void TVXVector3Rotate(const TVXVector3* v, const TVXMatrix4x4* m, TVXVector3* out) {
    const TVXFloat length = TVXVector3Length(v);
    TVXVector3RotateAndScale(v, m, out);
    TVXVector3Rescale(out, length);
}
// v as a point: the direction product plus the translation; the fourth column is not used.
inline void TVXVector3MultMatrix4x4(const TVXVector3* v, const TVXMatrix4x4* m, TVXVector3* out) {
    const TVXFloat x = v->x, y = v->y, z = v->z;
    const TVXFloat* e = m->m;
    *out = {x * e[0] + y * e[4] + z * e[8] + e[12], x * e[1] + y * e[5] + z * e[9] + e[13],
            x * e[2] + y * e[6] + z * e[10] + e[14]};
}
inline void TVXVector3EulerRotate(TVXVector3* v, const TVXVector3* angles) {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeEulerRotation(&m, angles);
    TVXVector3RotateAndScale(v, &m, v);
}
inline void TVXVector3EulerRotateWithCenter(TVXVector3* v, const TVXVector3* center, const TVXVector3* angles) {
    TVXVector3Sub(v, center, v);
    TVXVector3EulerRotate(v, angles);
    TVXVector3Add(v, center, v);
}
// center + (v − center)·s.
inline void TVXVector3ScaleWithCenter(TVXVector3* v, const TVXVector3* center, TVXFloat s) {
    *v = {center->x + (v->x - center->x) * s, center->y + (v->y - center->y) * s, center->z + (v->z - center->z) * s};
}
// Reads an array of (at least) three numbers; false, leaving out unchanged, for a null output, a
// value that is no such array, or a number that does not convert exactly.
bool TVXVector3InitWithPropertyList(TVXVector3* out, const KsValue* propertyList);
// An array of three numbers (32-bit floats); null for a null vector.
KsValue TVXVector3CopyPropertyList(const TVXVector3* v);
// "%f %f %f\n" on the standard output, each component rounded to a 32-bit float.
void TVXVector3Print(const TVXVector3* v);

// ---- Four components ----

inline void TVXVector4Make(TVXVector4* out, TVXFloat x, TVXFloat y, TVXFloat z, TVXFloat w) { *out = {x, y, z, w}; }
inline void TVXVector4Copy(const TVXVector4* src, TVXVector4* dst) { *dst = *src; }
inline bool TVXVector4IsEqualToVector4(const TVXVector4* a, const TVXVector4* b) {
    return a->x == b->x && a->y == b->y && a->z == b->z && a->w == b->w;
}
inline TVXFloat TVXVector4Dot(const TVXVector4* a, const TVXVector4* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}
inline TVXFloat TVXVector4Length(const TVXVector4* v) { return std::sqrt(TVXVector4Dot(v, v)); }
inline TVXFloat TVXVector4Distance(const TVXVector4* a, const TVXVector4* b) {
    const TVXVector4 d = {a->x - b->x, a->y - b->y, a->z - b->z, a->w - b->w};
    return TVXVector4Length(&d);
}
inline void TVXVector4Add(const TVXVector4* a, const TVXVector4* b, TVXVector4* out) {
    *out = {a->x + b->x, a->y + b->y, a->z + b->z, a->w + b->w};
}
inline void TVXVector4Sub(const TVXVector4* a, const TVXVector4* b, TVXVector4* out) {
    *out = {a->x - b->x, a->y - b->y, a->z - b->z, a->w - b->w};
}
inline void TVXVector4Lerp(const TVXVector4* a, const TVXVector4* b, TVXVector4* out, TVXFloat t) {
    *out = {a->x + t * (b->x - a->x), a->y + t * (b->y - a->y), a->z + t * (b->z - a->z), a->w + t * (b->w - a->w)};
}
// The factor is a 32-bit float.
inline void TVXVector4MultFloat(const TVXVector4* v, TVXVector4* out, float s) {
    *out = {v->x * s, v->y * s, v->z * s, v->w * s};
}
// The full product: out_j = x·m[j] + y·m[4 + j] + z·m[8 + j] + w·m[12 + j].
inline void TVXVector4MultMatrix4x4(const TVXVector4* v, const TVXMatrix4x4* m, TVXVector4* out) {
    const TVXFloat x = v->x, y = v->y, z = v->z, w = v->w;
    const TVXFloat* e = m->m;
    *out = {x * e[0] + y * e[4] + z * e[8] + w * e[12], x * e[1] + y * e[5] + z * e[9] + w * e[13],
            x * e[2] + y * e[6] + z * e[10] + w * e[14], x * e[3] + y * e[7] + z * e[11] + w * e[15]};
}
// The Euler angles of an axis-angle value (those of its quaternion).
void TVXVector4GetEuler(const TVXVector4* axisAngle, TVXVector3* out);
// Four numbers, as for three.
bool TVXVector4InitWithPropertyList(TVXVector4* out, const KsValue* propertyList);
KsValue TVXVector4CopyPropertyList(const TVXVector4* v);
void TVXVector4Print(const TVXVector4* v);

// ---- Rectangles ----

inline TVXRect TVXRectMake(float x, float y, float width, float height) { return {x, y, width, height}; }
inline bool TVXRectIsEqualToRect(TVXRect a, TVXRect b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
// Whether b lies inside a, edges included.
inline bool TVXRectContainsRect(TVXRect a, TVXRect b) {
    return b.x >= a.x && b.y >= a.y && a.x + a.width >= b.x + b.width && a.y + a.height >= b.y + b.height;
}
// The smallest rectangle holding both.
inline void TVXRectUnion(const TVXRect* a, const TVXRect* b, TVXRect* out) {
    const float x = std::min(a->x, b->x), y = std::min(a->y, b->y);
    const float right = std::max(a->x + a->width, b->x + b->width), top = std::max(a->y + a->height, b->y + b->height);
    *out = {x, y, right - x, top - y};
}
