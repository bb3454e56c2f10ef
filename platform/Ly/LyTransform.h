#pragma once
// The 4 × 4 transform of layers: 16 doubles in the engine's (OpenGL's) memory order, points as row
// vectors: x' = x·m11 + y·m21 + z·m31 + m41, and so on; m41..m43 are the translation.

#include <cmath>

#include "platform/Dy/DyPath.h"
#include "platform/Ks/core/KsValue.h"

struct LyTransform {
    double m11 = 1, m12 = 0, m13 = 0, m14 = 0;
    double m21 = 0, m22 = 1, m23 = 0, m24 = 0;
    double m31 = 0, m32 = 0, m33 = 1, m34 = 0;
    double m41 = 0, m42 = 0, m43 = 0, m44 = 1;

    const double* data() const { return &m11; }
    double* data() { return &m11; }
    bool operator==(const LyTransform& o) const {
        for (int i = 0; i < 16; ++i)
            if (data()[i] != o.data()[i]) return false;
        return true;
    }
};

inline LyTransform LyTransformIdentity() { return LyTransform{}; }
inline bool LyTransformIsIdentity(const LyTransform& t) { return t == LyTransform{}; }
inline LyTransform LyTransformMakeTranslation(double tx, double ty, double tz) {
    LyTransform t;
    t.m41 = tx;
    t.m42 = ty;
    t.m43 = tz;
    return t;
}
inline LyTransform LyTransformMakeScale(double sx, double sy, double sz) {
    LyTransform t;
    t.m11 = sx;
    t.m22 = sy;
    t.m33 = sz;
    return t;
}
// A rotation about the z axis, counter-clockwise for positive angles in a y-up space.
inline LyTransform LyTransformMakeRotationZ(double angle) {
    LyTransform t;
    t.m11 = std::cos(angle);
    t.m12 = std::sin(angle);
    t.m21 = -std::sin(angle);
    t.m22 = std::cos(angle);
    return t;
}
// `a` then `b`.
inline LyTransform LyTransformConcat(const LyTransform& a, const LyTransform& b) {
    LyTransform r;
    const double* x = a.data();
    const double* y = b.data();
    double* o = r.data();
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += x[row * 4 + k] * y[k * 4 + col];
            o[row * 4 + col] = s;
        }
    return r;
}
// The part that acts on the plane.
inline DyAffineTransform LyTransformGetAffineTransform(const LyTransform& t) {
    return DyAffineTransform{t.m11, t.m12, t.m21, t.m22, t.m41, t.m42};
}
inline bool LyTransformIsAffine(const LyTransform& t) {
    return t.m13 == 0 && t.m14 == 0 && t.m23 == 0 && t.m24 == 0 && t.m31 == 0 && t.m32 == 0 && t.m33 == 1 &&
           t.m34 == 0 && t.m43 == 0 && t.m44 == 1;
}

inline KsValue LyTransformToValue(const LyTransform& t) {
    KsBoxed b;
    b.type = KsBoxedType::Matrix4;
    for (int i = 0; i < 16; ++i) b.v[i] = t.data()[i];
    return KsValue(b);
}
// The identity for anything but a boxed matrix.
inline LyTransform LyTransformFromValue(const KsValue& v) {
    LyTransform t;
    const KsBoxed* b = v.getIfBoxed();
    if (b && b->type == KsBoxedType::Matrix4)
        for (int i = 0; i < 16; ++i) t.data()[i] = b->v[i];
    return t;
}
