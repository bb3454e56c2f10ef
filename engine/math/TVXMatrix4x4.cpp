#include "engine/math/TVXMatrix4x4.h"

#include <cmath>
#include <numbers>
#include <utility>

#include "engine/foundation/TVXLog.h"
#include "engine/foundation/TVXSerialization.h"
#include "engine/math/TVXQuaternion.h"
#include "engine/math/TVXVector.h"

namespace {

// The tangent of half of about 58.31 degrees: the field of view that replaces a bad one.
constexpr TVXFloat kDefaultHalfFieldOfViewTangent = 0.5578517393521941;

}  // namespace

void TVXMatrix4x4GetRotation(const TVXMatrix4x4* m, TVXQuaternion* out) { TVXQuaternionMakeFromMatrix4x4(out, m); }

KsValue TVXMatrix4x4CopyPropertyList(const TVXMatrix4x4* m) {
    if (!m) return {};
    return TVXCreatePropertyListFromTVXFloatBuffer(m->m, 16);
}

bool TVXMatrix4x4InitWithPropertyList(TVXMatrix4x4* out, const KsValue* propertyList) {
    return out && TVXReadTVXFloatArray(propertyList, out->m, 16);
}

void TVXMatrix4x4PrintMatrix(const TVXMatrix4x4* m) {
    if (!m) return;
    for (int i = 0; i < 4; ++i)
        TVX_LOG_DEBUG(" %f %f %f %f\n", static_cast<float>(m->m[4 * i]), static_cast<float>(m->m[4 * i + 1]),
                      static_cast<float>(m->m[4 * i + 2]), static_cast<float>(m->m[4 * i + 3]));
}

bool TVXMatrix4x4Invert(const TVXMatrix4x4* m, TVXMatrix4x4* out) {
    // Four rows [m4i … m4i+3 | row i of the identity].
    TVXFloat rows[4][8];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            rows[i][j] = m->m[4 * i + j];
            rows[i][4 + j] = i == j ? 1 : 0;
        }
    for (int c = 0; c < 3; ++c) {
        // The largest remaining element of the column rises to the pivot row (ties keep the upper row).
        for (int r = 3; r > c; --r)
            if (std::fabs(rows[r][c]) > std::fabs(rows[r - 1][c])) std::swap(rows[r], rows[r - 1]);
        const TVXFloat pivot = rows[c][c];
        if (pivot == 0) return false;
        for (int r = c + 1; r < 4; ++r) {
            const TVXFloat f = rows[r][c] / pivot;
            for (int j = 0; j < 8; ++j) rows[r][j] -= f * rows[c][j];
        }
    }
    if (rows[3][3] == 0) return false;
    for (int r = 3; r >= 0; --r) {
        const TVXFloat d = rows[r][r];
        for (int j = 0; j < 8; ++j) rows[r][j] /= d;
        for (int k = 0; k < r; ++k) {
            const TVXFloat f = rows[k][r];
            for (int j = 0; j < 8; ++j) rows[k][j] -= f * rows[r][j];
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out->m[4 * i + j] = rows[i][4 + j];
    return true;
}

bool TVXMatrix4x4InvertScale(const TVXMatrix4x4* m, TVXMatrix4x4* out) {
    for (int i = 0; i < 4; ++i) {
        const TVXFloat a = m->m[4 * i], b = m->m[4 * i + 1], c = m->m[4 * i + 2], d = m->m[4 * i + 3];
        const TVXFloat l = a * a + b * b + c * c;
        if (l == 0) return false;
        out->m[4 * i] = a / l;
        out->m[4 * i + 1] = b / l;
        out->m[4 * i + 2] = c / l;
        out->m[4 * i + 3] = d;
    }
    return true;
}

void TVXMatrix4x4Normalize(const TVXMatrix4x4* m, TVXMatrix4x4* out) {
    for (int i = 0; i < 4; ++i) {
        const TVXFloat a = m->m[4 * i], b = m->m[4 * i + 1], c = m->m[4 * i + 2], d = m->m[4 * i + 3];
        TVXFloat l = std::sqrt(a * a + b * b + c * c);
        if (l == 0) l = 1;
        out->m[4 * i] = a / l;
        out->m[4 * i + 1] = b / l;
        out->m[4 * i + 2] = c / l;
        out->m[4 * i + 3] = d;
    }
}

void TVXMatrix4x4MakeEulerRotation(TVXMatrix4x4* out, const TVXVector3* angles) {
    TVXMatrix4x4 rx, ry, rz;
    TVXMatrix4x4MakeRotationX(&rx, angles->x);
    TVXMatrix4x4MakeRotationY(&ry, angles->y);
    TVXMatrix4x4MakeRotationZ(&rz, angles->z);
    TVXMatrix4x4Mult(&ry, &rz, &ry);
    TVXMatrix4x4Mult(&rx, &ry, out);
}

void TVXMatrix4x4Euler(const TVXMatrix4x4* matrix, TVXVector3* out) {
    const TVXFloat* m = matrix->m;
    if (1 - m[2] * m[2] > 0) {
        TVXFloat c = std::sqrt(1 - m[2] * m[2]);
        if (m[0] < 0 && m[10] < 0) c = -c;
        *out = {std::atan2(m[6] / c, m[10] / c), std::atan2(-m[2], c), std::atan2(m[1] / c, m[0] / c)};
    } else {
        *out = {std::atan2(-m[9], m[5]), m[2] > 0 ? -std::numbers::pi / 2 : std::numbers::pi / 2, 0};
    }
}

void TVXMatrix4x4MakeAxisAngleRotation(TVXMatrix4x4* out, const TVXVector3* axis, TVXFloat angle) {
    const TVXFloat length = TVXVector3Length(axis);
    if (length == 0) {
        TVXMatrix4x4MakeIdentity(out);
        return;
    }
    const TVXVector3 u = {axis->x / length, axis->y / length, axis->z / length};
    const TVXFloat c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    *out = TVXMatrix4x4{{u.x * u.x * t + c, u.x * u.y * t - u.z * s, u.x * u.z * t + u.y * s, 0,  //
                         u.x * u.y * t + u.z * s, u.y * u.y * t + c, u.y * u.z * t - u.x * s, 0,  //
                         u.x * u.z * t - u.y * s, u.y * u.z * t + u.x * s, u.z * u.z * t + c, 0,  //
                         0, 0, 0, 1}};
}

void TVXMatrix4x4MakeAffine(TVXMatrix4x4* out, const TVXVector3* translation, const TVXQuaternion* rotation,
                            const TVXVector3* scale) {
    TVXMatrix4x4 result;
    TVXMatrix4x4MakeIdentity(&result);
    bool any = false;
    if (scale) {
        TVXMatrix4x4MakeScale(&result, scale);
        any = true;
    }
    if (rotation) {
        TVXMatrix4x4 r;
        TVXMatrix4x4MakeRotation(&r, rotation);
        if (any)
            TVXMatrix4x4Mult(&result, &r, &result);
        else
            result = r;
        any = true;
    }
    if (translation) {
        TVXMatrix4x4 t;
        TVXMatrix4x4MakeTranslation(&t, translation);
        if (any)
            TVXMatrix4x4Mult(&result, &t, &result);
        else
            result = t;
    }
    *out = result;
}

bool TVXMatrix4x4GetAffineTransforms(const TVXMatrix4x4* m, TVXVector3* translation, TVXQuaternion* rotation,
                                     TVXVector3* scale) {
    if (m->m[15] == 0) return false;
    TVXMatrix4x4 l;
    for (int i = 0; i < 16; ++i) l.m[i] = m->m[i] / m->m[15];
    if (TVXMatrix4x4Dot(&l) == 0) return false;
    // A projective part is dropped.
    TVXMatrix4x4Reset4thColumn(&l);
    TVXVector3 r0 = {l.m[0], l.m[1], l.m[2]}, r1 = {l.m[4], l.m[5], l.m[6]}, r2 = {l.m[8], l.m[9], l.m[10]};
    TVXVector3 s = {TVXVector3Length(&r0), TVXVector3Length(&r1), TVXVector3Length(&r2)};
    TVXVector3Normalize(&r0);
    TVXVector3Normalize(&r1);
    TVXVector3Normalize(&r2);
    TVXVector3 cross;
    TVXVector3CrossProduct(&r1, &r2, &cross);
    if (TVXVector3Dot(&r0, &cross) < 0) {
        TVXVector3Neg(&s);
        TVXVector3Neg(&r0);
        TVXVector3Neg(&r1);
        TVXVector3Neg(&r2);
    }
    if (translation) *translation = {l.m[12], l.m[13], l.m[14]};
    if (scale) *scale = s;
    if (rotation) {
        TVXMatrix4x4 r;
        TVXMatrix4x4MakeIdentity(&r);
        r.m[0] = r0.x, r.m[1] = r0.y, r.m[2] = r0.z;
        r.m[4] = r1.x, r.m[5] = r1.y, r.m[6] = r1.z;
        r.m[8] = r2.x, r.m[9] = r2.y, r.m[10] = r2.z;
        TVXQuaternionMakeFromMatrix4x4(rotation, &r);
    }
    return true;
}

void TVXMatrix4x4Interpolate(const TVXMatrix4x4* a, const TVXMatrix4x4* b, TVXMatrix4x4* out, TVXFloat t) {
    if (t == 0) {
        *out = *a;
        return;
    }
    if (t == 1) {
        *out = *b;
        return;
    }
    TVXVector3 ta, tb, sa, sb;
    TVXQuaternion qa, qb;
    if (!TVXMatrix4x4GetAffineTransforms(a, &ta, &qa, &sa) || !TVXMatrix4x4GetAffineTransforms(b, &tb, &qb, &sb)) {
        *out = *a;
        return;
    }
    TVXQuaternion q;
    TVXVector3 translation, scale;
    TVXQuaternionSlerp(&qa, &qb, &q, t);
    TVXVector3Lerp(&ta, &tb, &translation, t);
    TVXVector3Lerp(&sa, &sb, &scale, t);
    TVXMatrix4x4MakeAffine(out, &translation, &q, &scale);
}

namespace {

void lookAtFromBasis(TVXMatrix4x4* out, const TVXVector3* eye, const TVXVector3& f, const TVXVector3& side,
                     const TVXVector3& u2) {
    TVXMatrix4x4 rotation = {{side.x, u2.x, -f.x, 0, side.y, u2.y, -f.y, 0, side.z, u2.z, -f.z, 0, 0, 0, 0, 1}};
    TVXMatrix4x4 translation;
    TVXVector3 back = {-eye->x, -eye->y, -eye->z};
    TVXMatrix4x4MakeTranslation(&translation, &back);
    TVXMatrix4x4Mult(&translation, &rotation, out);
}

}  // namespace

void TVXMatrix4x4MakeLookAt(TVXMatrix4x4* out, const TVXVector3* eye, const TVXVector3* target, const TVXVector3* up) {
    TVXVector3 f, u = *up, side, u2;
    TVXVector3Sub(target, eye, &f);
    TVXVector3Normalize(&f);
    TVXVector3Normalize(&u);
    TVXVector3CrossProduct(&f, &u, &side);
    TVXVector3CrossProduct(&side, &f, &u2);
    lookAtFromBasis(out, eye, f, side, u2);
}

bool TVXMatrix4x4MakeOrthonormalLookAt(TVXMatrix4x4* out, const TVXVector3* eye, const TVXVector3* target,
                                       const TVXVector3* up) {
    TVXVector3 f, side, u2;
    TVXVector3Sub(target, eye, &f);
    if (TVXVector3IsZero(&f)) return false;
    TVXVector3Normalize(&f);
    TVXVector3CrossProduct(&f, up, &side);
    // An up vector along the view direction leaves no side: take the world axis least aligned with
    // the view instead.
    if (TVXVector3LengthUnit(&side) < 1e-24) {
        const TVXFloat ax = std::fabs(f.x), ay = std::fabs(f.y), az = std::fabs(f.z);
        TVXVector3 axis =
            ay <= ax && ay <= az ? TVXVector3{0, 1, 0} : (az <= ax ? TVXVector3{0, 0, 1} : TVXVector3{1, 0, 0});
        TVXVector3CrossProduct(&f, &axis, &side);
    }
    TVXVector3Normalize(&side);
    TVXVector3CrossProduct(&side, &f, &u2);
    lookAtFromBasis(out, eye, f, side, u2);
    return true;
}

void TVXMatrix4x4MakePerspective(TVXMatrix4x4* out, TVXFloat fovX, TVXFloat fovY, TVXFloat zNear, TVXFloat zFar) {
    TVXFloat ty = fovY != 0 ? std::tan(fovY * std::numbers::pi / 360) : 0;
    TVXFloat tx = fovX != 0 ? std::tan(fovX * std::numbers::pi / 360) : ty;
    if (fovY == 0) ty = tx;
    if (ty == 0) {
        TVX_LOG_ERROR("TVXMatrix4x4MakePerspective : bad fov Y");
        ty = kDefaultHalfFieldOfViewTangent;
    }
    if (tx == 0) {
        TVX_LOG_ERROR("TVXMatrix4x4MakePerspective : bad fov X");
        tx = kDefaultHalfFieldOfViewTangent;
    }
    TVXFloat d = zNear - zFar;
    if (d == 0) {
        TVX_LOG_ERROR("TVXMatrix4x4MakePerspective : bad znear / zfar");
        d = 1;
    }
    TVXMatrix4x4MakeZero(out);
    out->m[0] = 1 / tx;
    out->m[5] = 1 / ty;
    out->m[10] = (zNear + zFar) / d;
    out->m[11] = -1;
    out->m[14] = 2 * zFar * zNear / d;
}

bool TVXMatrix4x4MakeOrtho(TVXMatrix4x4* out, TVXFloat left, TVXFloat right, TVXFloat bottom, TVXFloat top,
                           TVXFloat zNear, TVXFloat zFar) {
    if (right - left == 0 || top - bottom == 0 || zFar - zNear == 0) {
        TVX_LOG_ERROR("TVXMatrix4x4MakeOrtho - bad projection info");
        return false;
    }
    TVXMatrix4x4MakeZero(out);
    out->m[0] = 2 / (right - left);
    out->m[5] = 2 / (top - bottom);
    out->m[10] = -2 / (zFar - zNear);
    out->m[12] = -(right + left) / (right - left);
    out->m[13] = -(top + bottom) / (top - bottom);
    out->m[14] = -(zFar + zNear) / (zFar - zNear);
    out->m[15] = 1;
    return true;
}
