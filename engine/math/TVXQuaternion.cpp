/*
 * Converts rotations between quaternions, axis-angle vectors, matrices and Euler angles, and
 * blends two quaternions. Angles are in radians. The functions share no state and work only on the
 * caller's structures.
 */
#include "engine/math/TVXQuaternion.h"

#include <numbers>

void TVXQuaternionGetAxisAngle(const TVXQuaternion* q, TVXVector4* out) {
    TVXQuaternion p = *q;
    if (p.w > 1) TVXQuaternionNormalize(&p);
    const TVXFloat angle = 2 * std::acos(p.w);
    const TVXFloat s = std::sqrt(1 - p.w * p.w);
    // s is sin(angle / 2), the length of a unit quaternion's axis part: w = 0.5 gives angle 2π/3
    // and s ≈ 0.866. Near 0 the division would blow up, so the raw components are copied.
    if (s < 1e-6)
        *out = {p.x, p.y, p.z, angle};
    else
        *out = {p.x / s, p.y / s, p.z / s, angle};
}

void TVXQuaternionMakeFromMatrix4x4(TVXQuaternion* out, const TVXMatrix4x4* matrix) {
    const TVXFloat* m = matrix->m;
    const TVXFloat t = m[0] + m[5] + m[10];
    // For a rotation t + 1 is 4w², so this branch has s >= 1 and a well-conditioned division. The
    // identity gives t = 3, s = 2, w = 1.
    if (t >= 0) {
        const TVXFloat s = std::sqrt(t + 1), f = 0.5 / s;
        *out = {(m[6] - m[9]) * f, (m[8] - m[2]) * f, (m[1] - m[4]) * f, s / 2};
        return;
    }
    // With w small, the largest diagonal entry (m[i * 5]) picks the largest of x, y and z to
    // divide by.
    int i = m[5] > m[0] ? 1 : 0;
    if (m[10] > m[i * 5]) i = 2;
    if (i == 0) {
        const TVXFloat s = std::sqrt(m[0] - m[5] - m[10] + 1), f = 0.5 / s;
        *out = {s / 2, (m[4] + m[1]) * f, (m[2] + m[8]) * f, (m[6] - m[9]) * f};
    } else if (i == 1) {
        const TVXFloat s = std::sqrt(m[5] - m[0] - m[10] + 1), f = 0.5 / s;
        *out = {(m[4] + m[1]) * f, s / 2, (m[9] + m[6]) * f, (m[8] - m[2]) * f};
    } else {
        const TVXFloat s = std::sqrt(m[10] - m[0] - m[5] + 1), f = 0.5 / s;
        *out = {(m[2] + m[8]) * f, (m[9] + m[6]) * f, s / 2, (m[1] - m[4]) * f};
    }
}

void TVXQuaternionSlerp(const TVXQuaternion* a, const TVXQuaternion* b, TVXQuaternion* out, TVXFloat t) {
    TVXQuaternion from = *a, to = *b;
    TVXFloat d = TVXQuaternionDot(&from, &to);
    // q and −q are the same rotation; flipping one gives the shorter way round.
    if (d < 0) {
        d = -d;
        to = {-to.x, -to.y, -to.z, -to.w};
    }
    // The single-precision threshold of the engine's blend.
    constexpr TVXFloat kLinear = static_cast<TVXFloat>(0.001f);
    TVXFloat k0, k1;
    // Also keeps a d rounded above 1 away from acos, and a sine near 0 out of the divisor.
    if (1 - d > kLinear) {
        const TVXFloat theta = std::acos(d), s = std::sin(theta);
        k0 = std::sin((1 - t) * theta) / s;
        k1 = std::sin(t * theta) / s;
    } else {
        k0 = 1 - t;
        k1 = t;
    }
    *out = {k0 * from.x + k1 * to.x, k0 * from.y + k1 * to.y, k0 * from.z + k1 * to.z, k0 * from.w + k1 * to.w};
}

// Equals the product qz·qy·qx: X turns first, then Y, then Z.
void TVXQuaternionMakeEuler(TVXQuaternion* out, TVXFloat x, TVXFloat y, TVXFloat z) {
    const TVXFloat c1 = std::cos(x / 2), s1 = std::sin(x / 2);
    const TVXFloat c2 = std::cos(y / 2), s2 = std::sin(y / 2);
    const TVXFloat c3 = std::cos(z / 2), s3 = std::sin(z / 2);
    *out = {s1 * c2 * c3 - c1 * s2 * s3, c1 * s2 * c3 + s1 * c2 * s3, c1 * c2 * s3 - s1 * s2 * c3,
            c1 * c2 * c3 + s1 * s2 * s3};
}

void TVXQuaternionGetEuler(const TVXQuaternion* q, TVXVector3* out) {
    const TVXFloat x = q->x, y = q->y, z = q->z, w = q->w;
    const TVXFloat n = x * x + y * y + z * z + w * w;
    if (n == 0) {
        *out = {0, 0, 0};
        return;
    }
    const TVXFloat test = (x * z - w * y) / n;
    // test is −sin(Y) / 2, so 0.499 is reached about 3.6° from the pole.
    if (test > 0.499) {
        *out = {2 * std::atan2(x, w), -std::numbers::pi / 2, 0};
        return;
    }
    if (test < -0.499) {
        *out = {2 * std::atan2(x, w), std::numbers::pi / 2, 0};
        return;
    }
    *out = {std::atan2(2 * (x * w + y * z), w * w - x * x - y * y + z * z), std::asin(-2 * test),
            std::atan2(2 * (z * w + x * y), w * w + x * x - y * y - z * z)};
}
