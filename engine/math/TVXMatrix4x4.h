#pragma once
// 4x4 matrices (conventions in TVXMathTypes.h): builders, the product, the inverse and the
// decomposition into translation, rotation and scale. Nothing here allocates except the
// property-list pair. Outputs may be the same matrix as an input unless a function says otherwise.

#include <cmath>

#include "engine/math/TVXMathTypes.h"
#include "platform/Ks/core/KsValue.h"

inline void TVXMatrix4x4Copy(const TVXMatrix4x4* src, TVXMatrix4x4* dst) { *dst = *src; }
inline void TVXMatrix4x4Make(TVXMatrix4x4* out, const TVXMatrix4x4* src) { *out = *src; }

inline void TVXMatrix4x4MakeIdentity(TVXMatrix4x4* m) {
    *m = TVXMatrix4x4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

inline bool TVXMatrix4x4IsIdentity(const TVXMatrix4x4* m) {
    for (int i = 0; i < 16; ++i)
        if (m->m[i] != (i % 5 == 0 ? 1.0 : 0.0)) return false;
    return true;
}

inline void TVXMatrix4x4MakeZero(TVXMatrix4x4* m) { *m = TVXMatrix4x4{}; }

inline bool TVXMatrix4x4IsZero(const TVXMatrix4x4* m) {
    for (TVXFloat v : m->m)
        if (v != 0) return false;
    return true;
}

inline bool TVXMatrix4x4IsEqualToMatrix4x4(const TVXMatrix4x4* a, const TVXMatrix4x4* b) {
    for (int i = 0; i < 16; ++i)
        if (a->m[i] != b->m[i]) return false;
    return true;
}

// m0..m11 as in the identity; m12..m15 untouched.
inline void TVXMatrix4x4MakeIdentity3x3(TVXMatrix4x4* m) {
    for (int i = 0; i < 12; ++i) m->m[i] = i % 5 == 0 ? 1 : 0;
}

// Zeroes m0..m2, m4..m6, m8..m10.
inline void TVXMatrix4x4MakeZero3x3(TVXMatrix4x4* m) {
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m->m[4 * c + r] = 0;
}

inline void TVXMatrix4x4Reset4thColumn(TVXMatrix4x4* m) {
    m->m[3] = m->m[7] = m->m[11] = 0;
    m->m[15] = 1;
}

inline void TVXMatrix4x4Add(const TVXMatrix4x4* a, const TVXMatrix4x4* b, TVXMatrix4x4* out) {
    for (int i = 0; i < 16; ++i) out->m[i] = a->m[i] + b->m[i];
}

inline void TVXMatrix4x4Sub(const TVXMatrix4x4* a, const TVXMatrix4x4* b, TVXMatrix4x4* out) {
    for (int i = 0; i < 16; ++i) out->m[i] = a->m[i] - b->m[i];
}

inline void TVXMatrix4x4MultFloat(const TVXMatrix4x4* m, TVXMatrix4x4* out, TVXFloat s) {
    for (int i = 0; i < 16; ++i) out->m[i] = m->m[i] * s;
}

inline TVXFloat TVXMatrix4x4Length(const TVXMatrix4x4* m) {
    TVXFloat sum = 0;
    for (TVXFloat v : m->m) sum += v * v;
    return std::sqrt(sum);
}

inline TVXFloat TVXMatrix4x4Distance(const TVXMatrix4x4* a, const TVXMatrix4x4* b) {
    TVXMatrix4x4 d;
    TVXMatrix4x4Sub(a, b, &d);
    return TVXMatrix4x4Length(&d);
}

namespace detail {
// Two doubles at once: the compilers the project supports lower it to the machine's vector unit
// (or to scalar code where there is none).
typedef double TVXFloat2 __attribute__((vector_size(16)));
inline TVXFloat2 tvxLoad2(const TVXFloat* p) {
    TVXFloat2 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
inline void tvxStore2(TVXFloat* p, TVXFloat2 v) { __builtin_memcpy(p, &v, sizeof v); }
}  // namespace detail

// out[4i + j] = Σk a[4i + k]·b[4k + j]: a first, then b.
inline void TVXMatrix4x4Mult(const TVXMatrix4x4* a, const TVXMatrix4x4* b, TVXMatrix4x4* out) {
    using detail::TVXFloat2;
    const TVXFloat2 b0l = detail::tvxLoad2(b->m), b0h = detail::tvxLoad2(b->m + 2);
    const TVXFloat2 b1l = detail::tvxLoad2(b->m + 4), b1h = detail::tvxLoad2(b->m + 6);
    const TVXFloat2 b2l = detail::tvxLoad2(b->m + 8), b2h = detail::tvxLoad2(b->m + 10);
    const TVXFloat2 b3l = detail::tvxLoad2(b->m + 12), b3h = detail::tvxLoad2(b->m + 14);
    // Formed in a temporary: out may be a or b.
    TVXMatrix4x4 r;
    for (int i = 0; i < 4; ++i) {
        const TVXFloat a0 = a->m[4 * i], a1 = a->m[4 * i + 1], a2 = a->m[4 * i + 2], a3 = a->m[4 * i + 3];
        detail::tvxStore2(r.m + 4 * i, a0 * b0l + a1 * b1l + a2 * b2l + a3 * b3l);
        detail::tvxStore2(r.m + 4 * i + 2, a0 * b0h + a1 * b1h + a2 * b2h + a3 * b3h);
    }
    *out = r;
}

// The same product over the upper-left 3x3 part; out's other seven elements are not touched.
inline void TVXMatrix4x4Mult3x3(const TVXMatrix4x4* a, const TVXMatrix4x4* b, TVXMatrix4x4* out) {
    TVXFloat r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[3 * i + j] = a->m[4 * i] * b->m[j] + a->m[4 * i + 1] * b->m[4 + j] + a->m[4 * i + 2] * b->m[8 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out->m[4 * i + j] = r[3 * i + j];
}

inline void TVXMatrix4x4Transpose(const TVXMatrix4x4* m, TVXMatrix4x4* out) {
    TVXMatrix4x4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[4 * i + j] = m->m[4 * j + i];
    *out = r;
}

inline void TVXMatrix4x4GetTranslation(const TVXMatrix4x4* m, TVXVector3* out) {
    *out = {m->m[12], m->m[13], m->m[14]};
}

// Adds t to the translation: it applies after the existing transform.
inline void TVXMatrix4x4Translate(TVXMatrix4x4* m, const TVXVector3* t) {
    m->m[12] += t->x;
    m->m[13] += t->y;
    m->m[14] += t->z;
}

inline void TVXMatrix4x4MakeTranslation(TVXMatrix4x4* out, const TVXVector3* t) {
    TVXMatrix4x4MakeIdentity(out);
    out->m[12] = t->x;
    out->m[13] = t->y;
    out->m[14] = t->z;
}

inline void TVXMatrix4x4MakeScale(TVXMatrix4x4* out, const TVXVector3* s) {
    TVXMatrix4x4MakeIdentity(out);
    out->m[0] = s->x;
    out->m[5] = s->y;
    out->m[10] = s->z;
}

inline void TVXMatrix4x4MakeRotationX(TVXMatrix4x4* out, TVXFloat angle) {
    const TVXFloat c = std::cos(angle), s = std::sin(angle);
    TVXMatrix4x4MakeIdentity(out);
    out->m[5] = c;
    out->m[6] = s;
    out->m[9] = -s;
    out->m[10] = c;
}

inline void TVXMatrix4x4MakeRotationY(TVXMatrix4x4* out, TVXFloat angle) {
    const TVXFloat c = std::cos(angle), s = std::sin(angle);
    TVXMatrix4x4MakeIdentity(out);
    out->m[0] = c;
    out->m[2] = -s;
    out->m[8] = s;
    out->m[10] = c;
}

inline void TVXMatrix4x4MakeRotationZ(TVXMatrix4x4* out, TVXFloat angle) {
    const TVXFloat c = std::cos(angle), s = std::sin(angle);
    TVXMatrix4x4MakeIdentity(out);
    out->m[0] = c;
    out->m[1] = s;
    out->m[4] = -s;
    out->m[5] = c;
}

// The rotation matrix of a quaternion, used as it is (a unit quaternion is expected).
inline void TVXMatrix4x4MakeRotation(TVXMatrix4x4* out, const TVXQuaternion* q) {
    const TVXFloat x = q->x, y = q->y, z = q->z, w = q->w;
    *out = TVXMatrix4x4{{1 - 2 * y * y - 2 * z * z, 2 * (x * y + z * w), 2 * (x * z - y * w), 0,  //
                         2 * (x * y - z * w), 1 - 2 * x * x - 2 * z * z, 2 * (y * z + x * w), 0,  //
                         2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * x * x - 2 * y * y, 0,  //
                         0, 0, 0, 1}};
}

// The determinant of the upper-left 3x3 part, and the same rounded to a 32-bit float.
inline TVXFloat TVXMatrix4x4Dot(const TVXMatrix4x4* m) {
    const TVXFloat* e = m->m;
    return e[0] * (e[5] * e[10] - e[6] * e[9]) - e[4] * (e[1] * e[10] - e[2] * e[9]) +
           e[8] * (e[1] * e[6] - e[2] * e[5]);
}
inline float TVXMatrix4x4Determinant3x3(const TVXMatrix4x4* m) { return static_cast<float>(TVXMatrix4x4Dot(m)); }

// The transposed 3x3 part applied to v, plus the translation.
inline void TVXMatrix4x4MultVector3(const TVXMatrix4x4* m, const TVXVector3* v, TVXVector3* out) {
    const TVXFloat x = v->x, y = v->y, z = v->z;
    *out = {m->m[0] * x + m->m[1] * y + m->m[2] * z + m->m[12], m->m[4] * x + m->m[5] * y + m->m[6] * z + m->m[13],
            m->m[8] * x + m->m[9] * y + m->m[10] * z + m->m[14]};
}

// TVXQuaternionMakeFromMatrix4x4 of the matrix.
void TVXMatrix4x4GetRotation(const TVXMatrix4x4* m, TVXQuaternion* out);

// The 16 elements in storage order as 32-bit float numbers; null for a null matrix.
KsValue TVXMatrix4x4CopyPropertyList(const TVXMatrix4x4* m);
// Reads an array of (at least) 16 numbers; false, leaving out unchanged, for a null output, a
// value that is no such array, or a number that does not convert exactly.
bool TVXMatrix4x4InitWithPropertyList(TVXMatrix4x4* out, const KsValue* propertyList);
// When debug logging is on, logs the four groups of four elements.
void TVXMatrix4x4PrintMatrix(const TVXMatrix4x4* m);

// Gauss–Jordan elimination with partial pivoting; false, leaving out unwritten, when a pivot is
// exactly 0.
bool TVXMatrix4x4Invert(const TVXMatrix4x4* m, TVXMatrix4x4* out);
// Each group of four: its first three elements divided by their squared length, the fourth
// copied; false at the first group whose squared length is 0 (groups done stay written).
bool TVXMatrix4x4InvertScale(const TVXMatrix4x4* m, TVXMatrix4x4* out);
// Each group of four: its first three elements divided by their length (by 1 when it is 0).
void TVXMatrix4x4Normalize(const TVXMatrix4x4* m, TVXMatrix4x4* out);

// Mult(RX, Mult(RY, RZ)): X applies first, Z last.
void TVXMatrix4x4MakeEulerRotation(TVXMatrix4x4* out, const TVXVector3* angles);
// The Euler angles of a rotation matrix; at the poles the X angle takes all of the turn.
void TVXMatrix4x4Euler(const TVXMatrix4x4* m, TVXVector3* out);
// The identity for an axis of length exactly 0. This matrix is the transpose of the quaternion's
// for the same axis and angle: it turns points by −angle about the axis.
void TVXMatrix4x4MakeAxisAngleRotation(TVXMatrix4x4* out, const TVXVector3* axis, TVXFloat angle);

// The product of the parts present, in the order scale, rotation, translation (the identity with
// none).
void TVXMatrix4x4MakeAffine(TVXMatrix4x4* out, const TVXVector3* translation, const TVXQuaternion* rotation,
                            const TVXVector3* scale);
// Splits a matrix into translation, rotation and scale (any output may be null). Fails, writing
// nothing, when m15 or the determinant of the 3x3 part is exactly 0. A projective part is dropped;
// a mirroring matrix answers all three scale components negated; shear is not removed.
bool TVXMatrix4x4GetAffineTransforms(const TVXMatrix4x4* m, TVXVector3* translation, TVXQuaternion* rotation,
                                     TVXVector3* scale);
// Slerp of the rotations and lerp of translations and scales; a copy of a when either cannot be
// decomposed.
void TVXMatrix4x4Interpolate(const TVXMatrix4x4* a, const TVXMatrix4x4* b, TVXMatrix4x4* out, TVXFloat t);

// The view matrix of an eye looking at a target: the eye moves to the origin first. The side
// vector is not normalised again, so an up vector not perpendicular to the view direction scales X.
void TVXMatrix4x4MakeLookAt(TVXMatrix4x4* out, const TVXVector3* eye, const TVXVector3* target, const TVXVector3* up);
// The same with an orthonormal basis whatever the up vector: the side vector is normalised, and an
// up vector along the view direction (or zero) is replaced by a perpendicular one. False when the
// eye is at the target (the identity view turned to it is then written: the translation only).
bool TVXMatrix4x4MakeOrthonormalLookAt(TVXMatrix4x4* out, const TVXVector3* eye, const TVXVector3* target,
                                       const TVXVector3* up);
// Fields of view are full angles in degrees; a missing one (0) copies the other. Bad values are
// logged and replaced ("bad fov Y", "bad fov X", "bad znear / zfar"); a matrix is always written.
void TVXMatrix4x4MakePerspective(TVXMatrix4x4* out, TVXFloat fovX, TVXFloat fovY, TVXFloat zNear, TVXFloat zFar);
// False, with "TVXMatrix4x4MakeOrtho - bad projection info" and out unwritten, for an empty extent.
bool TVXMatrix4x4MakeOrtho(TVXMatrix4x4* out, TVXFloat left, TVXFloat right, TVXFloat bottom, TVXFloat top,
                           TVXFloat zNear, TVXFloat zFar);
