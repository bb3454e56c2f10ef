/*
 * Implements the heavier matrix work: inversion, splitting into translation, rotation and scale
 * and rebuilding from them, interpolation, and view and projection matrices. Inversion first tries
 * a cofactor formula and falls back to pivoted elimination when the matrix fails a conditioning
 * test. Interpolation splits both inputs, blends the parts and builds a matrix from them again, so
 * whatever the split drops is absent from the blend. Both view builders derive a basis and hand it
 * to one shared helper. Nothing is kept between calls; results go out through the output pointers
 * or the return value.
 */
#include "engine/math/TVXMatrix4x4.h"

#include <cmath>
#include <cstdint>
#include <cstring>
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
    // The null test must come first: the second operand reads through out.
    return out && TVXReadTVXFloatArray(propertyList, out->m, 16);
}

void TVXMatrix4x4PrintMatrix(const TVXMatrix4x4* m) {
    if (!m) return;
    // Each logged line is one group of four in storage order, so a translation shows up as the
    // last line, not as the last column.
    for (int i = 0; i < 4; ++i)
        TVX_LOG_DEBUG(" %f %f %f %f\n", static_cast<float>(m->m[4 * i]), static_cast<float>(m->m[4 * i + 1]),
                      static_cast<float>(m->m[4 * i + 2]), static_cast<float>(m->m[4 * i + 3]));
}

namespace {

using detail::TVXFloat2;

// One row of the elimination: [m4i … m4i+3 | row i of the identity], two elements a lane.
struct EliminationRow {
    TVXFloat2 left01, left23, right01, right23;
};

// Exchanges two rows when `swap` holds, without a branch (the comparisons of pivots are as good as
// random, and a mispredicted branch costs more than the exchange).
inline void exchangeIf(EliminationRow& x, EliminationRow& y, bool swap) {
    typedef int64_t Mask __attribute__((vector_size(16)));
    // 0 − 1 sets all 64 bits of each lane and 0 − 0 clears them, so the mask selects either
    // everything or nothing.
    const Mask m = Mask{} - static_cast<int64_t>(swap);
    // Vector casts reinterpret the bits.
    auto exchange = [&](TVXFloat2& p, TVXFloat2& q) {
        // t holds the bits in which the two differ, or 0 without a swap. XOR with t therefore
        // turns p into q and q into p, or leaves both alone.
        const Mask pi = (Mask)p, qi = (Mask)q, t = (pi ^ qi) & m;
        p = (TVXFloat2)(pi ^ t);
        q = (TVXFloat2)(qi ^ t);
    };
    // The right half moves with the left, so the row order needs no separate record: the
    // permutation ends up in the inverse by itself.
    exchange(x.left01, y.left01);
    exchange(x.left23, y.left23);
    exchange(x.right01, y.right01);
    exchange(x.right23, y.right23);
}

// row −= f · pivot row, over the columns from `column` on (those before are eliminated already
// and never read again).
inline void subtract(EliminationRow& row, const EliminationRow& pivot, TVXFloat f, int column) {
    // While column 1 is being cleared this lane pair still holds a live element; from column 2 on
    // it is finished and can be skipped.
    if (column < 2) row.left01 -= f * pivot.left01;
    row.left23 -= f * pivot.left23;
    row.right01 -= f * pivot.right01;
    row.right23 -= f * pivot.right23;
}

// The largest remaining element of column `c` rises to the pivot row; ties keep the upper row.
template <int Lane, TVXFloat2 EliminationRow::*Pair>
inline void risePivot(EliminationRow& upper, EliminationRow& lower) {
    exchangeIf(lower, upper, std::fabs((lower.*Pair)[Lane]) > std::fabs((upper.*Pair)[Lane]));
}

}  // namespace

namespace {

// The inverse by cofactors over the 2 × 2 minors of the first two and the last two rows, taken only
// when the matrix is well conditioned: its determinant at least 1e-4 of the bound the row lengths
// set (the product of their lengths, reached by orthogonal rows). There the cofactors give the
// inverse that elimination gives, to rounding, at about half the work; anything else (near
// singular, not finite) is left to the elimination. Reading the column-major array as rows
// inverts the transpose, whose inverse transposed back is the inverse.
bool invertWellConditioned(const TVXFloat* a, TVXFloat* b) {
    // s0..s5 are the 2 × 2 minors of elements 0..7 and c0..c5 those of elements 8..15. Each
    // product in det pairs complementary columns: s0 uses columns 0 and 1, c5 columns 2 and 3.
    const TVXFloat s0 = a[0] * a[5] - a[4] * a[1], s1 = a[0] * a[6] - a[4] * a[2], s2 = a[0] * a[7] - a[4] * a[3];
    const TVXFloat s3 = a[1] * a[6] - a[5] * a[2], s4 = a[1] * a[7] - a[5] * a[3], s5 = a[2] * a[7] - a[6] * a[3];
    const TVXFloat c5 = a[10] * a[15] - a[14] * a[11], c4 = a[9] * a[15] - a[13] * a[11];
    const TVXFloat c3 = a[9] * a[14] - a[13] * a[10], c2 = a[8] * a[15] - a[12] * a[11];
    const TVXFloat c1 = a[8] * a[14] - a[12] * a[10], c0 = a[8] * a[13] - a[12] * a[9];
    const TVXFloat det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    auto length2 = [&](int r) {
        return a[4 * r] * a[4 * r] + a[4 * r + 1] * a[4 * r + 1] + a[4 * r + 2] * a[4 * r + 2] +
               a[4 * r + 3] * a[4 * r + 3];
    };
    // Squared lengths avoid four roots, so the limit 1e-4 appears below as 1e-8. The identity
    // rotation with a translation of 20000 has det 1 and bound2 of about 4e8; 1 is less than 4, so
    // it goes to the elimination. The upper limit on bound2 keeps the squares from overflowing;
    // the lower one rejects the zero matrix, for which 0 >= 0 would pass.
    const TVXFloat bound2 = length2(0) * length2(1) * length2(2) * length2(3);
    // Written so that a NaN anywhere fails the test.
    if (!(det * det >= 1e-8 * bound2) || !(bound2 < 1e300) || !(bound2 > 1e-300)) return false;
    const TVXFloat k = 1 / det;
    // Each element is a signed 3 × 3 minor expanded over the 2 × 2 minors already formed. The
    // first two elements of every group use the c set, the last two the s set.
    b[0] = (a[5] * c5 - a[6] * c4 + a[7] * c3) * k;
    b[1] = (-a[1] * c5 + a[2] * c4 - a[3] * c3) * k;
    b[2] = (a[13] * s5 - a[14] * s4 + a[15] * s3) * k;
    b[3] = (-a[9] * s5 + a[10] * s4 - a[11] * s3) * k;
    b[4] = (-a[4] * c5 + a[6] * c2 - a[7] * c1) * k;
    b[5] = (a[0] * c5 - a[2] * c2 + a[3] * c1) * k;
    b[6] = (-a[12] * s5 + a[14] * s2 - a[15] * s1) * k;
    b[7] = (a[8] * s5 - a[10] * s2 + a[11] * s1) * k;
    b[8] = (a[4] * c4 - a[5] * c2 + a[7] * c0) * k;
    b[9] = (-a[0] * c4 + a[1] * c2 - a[3] * c0) * k;
    b[10] = (a[12] * s4 - a[13] * s2 + a[15] * s0) * k;
    b[11] = (-a[8] * s4 + a[9] * s2 - a[11] * s0) * k;
    b[12] = (-a[4] * c3 + a[5] * c1 - a[6] * c0) * k;
    b[13] = (a[0] * c3 - a[1] * c1 + a[2] * c0) * k;
    b[14] = (-a[12] * s3 + a[13] * s1 - a[14] * s0) * k;
    b[15] = (a[8] * s3 - a[9] * s1 + a[10] * s0) * k;
    return true;
}

}  // namespace

bool TVXMatrix4x4Invert(const TVXMatrix4x4* m, TVXMatrix4x4* out) {
    // The cofactors read the input while they write the result, so they need a buffer of their
    // own; out may be the same matrix as m.
    TVXFloat fast[16];
    if (invertWellConditioned(m->m, fast)) {
        std::memcpy(out->m, fast, sizeof fast);
        return true;
    }
    // Gauss–Jordan elimination with partial pivoting, written out for four rows.
    const TVXFloat* e = m->m;
    // The right halves start as the identity. The row operations that reduce the left half to the
    // identity turn the right half into the inverse.
    EliminationRow r0{{e[0], e[1]}, {e[2], e[3]}, {1, 0}, {0, 0}};
    EliminationRow r1{{e[4], e[5]}, {e[6], e[7]}, {0, 1}, {0, 0}};
    EliminationRow r2{{e[8], e[9]}, {e[10], e[11]}, {0, 0}, {1, 0}};
    EliminationRow r3{{e[12], e[13]}, {e[14], e[15]}, {0, 0}, {0, 1}};
    // Column 0.
    risePivot<0, &EliminationRow::left01>(r2, r3);
    // Comparing neighbours from the bottom up carries the largest element to the top in one pass;
    // the rows below it are left in no particular order.
    risePivot<0, &EliminationRow::left01>(r1, r2);
    risePivot<0, &EliminationRow::left01>(r0, r1);
    if (r0.left01[0] == 0) return false;
    const TVXFloat i0 = 1 / r0.left01[0];
    // The factor is passed by value because subtract changes the element it was computed from.
    // With a pivot of 4 and an element of 2 it is 0.5, and 2 − 0.5 · 4 leaves 0.
    subtract(r1, r0, r1.left01[0] * i0, 0);
    subtract(r2, r0, r2.left01[0] * i0, 0);
    subtract(r3, r0, r3.left01[0] * i0, 0);
    // Column 1.
    risePivot<1, &EliminationRow::left01>(r2, r3);
    // Row 0 is settled and takes no further part in the exchanges; only rows 1 to 3 compete here,
    // and only rows 2 and 3 for the next column.
    risePivot<1, &EliminationRow::left01>(r1, r2);
    if (r1.left01[1] == 0) return false;
    const TVXFloat i1 = 1 / r1.left01[1];
    subtract(r2, r1, r2.left01[1] * i1, 1);
    subtract(r3, r1, r3.left01[1] * i1, 1);
    // Column 2.
    risePivot<0, &EliminationRow::left23>(r2, r3);
    if (r2.left23[0] == 0) return false;
    const TVXFloat i2 = 1 / r2.left23[0];
    subtract(r3, r2, r3.left23[0] * i2, 2);
    if (r3.left23[1] == 0) return false;
    const TVXFloat i3 = 1 / r3.left23[1];
    // Back substitution from row 3 up: each row divided by its diagonal element, then removed from
    // the rows above.
    auto remove = [](EliminationRow& row, const EliminationRow& below, TVXFloat f) {
        // Only the right half is updated. The left elements still needed as factors lie in columns
        // the row below no longer affects.
        row.right01 -= f * below.right01;
        row.right23 -= f * below.right23;
    };
    // A row has to be divided by its pivot before it is removed from the rows above, because the
    // factors used there assume a diagonal element of 1.
    r3.right01 *= i3, r3.right23 *= i3;
    remove(r2, r3, r2.left23[1]);
    remove(r1, r3, r1.left23[1]);
    remove(r0, r3, r0.left23[1]);
    r2.right01 *= i2, r2.right23 *= i2;
    remove(r1, r2, r1.left23[0]);
    remove(r0, r2, r0.left23[0]);
    r1.right01 *= i1, r1.right23 *= i1;
    remove(r0, r1, r0.left01[1]);
    r0.right01 *= i0, r0.right23 *= i0;
    // Every zero-pivot exit lies above this point, so a failed inversion leaves out as it was.
    TVXFloat* o = out->m;
    detail::tvxStore2(o, r0.right01), detail::tvxStore2(o + 2, r0.right23);
    detail::tvxStore2(o + 4, r1.right01), detail::tvxStore2(o + 6, r1.right23);
    detail::tvxStore2(o + 8, r2.right01), detail::tvxStore2(o + 10, r2.right23);
    detail::tvxStore2(o + 12, r3.right01), detail::tvxStore2(o + 14, r3.right23);
    return true;
}

bool TVXMatrix4x4InvertScale(const TVXMatrix4x4* m, TVXMatrix4x4* out) {
    for (int i = 0; i < 4; ++i) {
        const TVXFloat a = m->m[4 * i], b = m->m[4 * i + 1], c = m->m[4 * i + 2], d = m->m[4 * i + 3];
        // Dividing by the squared length keeps the direction and inverts the length without a
        // root: (2, 0, 0) has l = 4 and becomes (0.5, 0, 0), of length 1/2.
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
        // A zero group is divided by 1 and stays zero instead of becoming NaN. The loop includes
        // the fourth group, so a translation (3, 4, 0) becomes (0.6, 0.8, 0).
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
    // ry is both input and output here, which works because the product is formed in a temporary.
    TVXMatrix4x4Mult(&ry, &rz, &ry);
    TVXMatrix4x4Mult(&rx, &ry, out);
}

void TVXMatrix4x4Euler(const TVXMatrix4x4* matrix, TVXVector3* out) {
    const TVXFloat* m = matrix->m;
    // m2 is −sin Y, so this is cos² Y. At a pole it is 0, or slightly negative through rounding,
    // and the division by c below would fail. There only a combination of X and Z can be
    // recovered: angles (0.5, π/2, 0.2) come back as about (0.3, π/2, 0).
    if (1 - m[2] * m[2] > 0) {
        TVXFloat c = std::sqrt(1 - m[2] * m[2]);
        // The root loses the sign of cos Y. When m0 and m10 are both negative, the negative root
        // is taken, so a half turn about Y reads back as about (0, π, 0) and not as half turns
        // about X and Z.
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
    // Axis (0, 0, 2) with angle π/2 gives u = (0, 0, 1), c = 0, s = 1 and so m1 = −1, where
    // TVXMatrix4x4MakeRotationZ gives m1 = +1 for the same angle.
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
    // Tells whether result already holds a part. The first part present is copied in, which saves
    // a product with the identity; later ones are multiplied on the right, so they apply
    // afterwards. Scale 2 and translation (5, 0, 0) take (1, 0, 0) to (7, 0, 0).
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
    // A common factor in all 16 elements does not change the transform, so it is divided out
    // first: a diagonal of 2, 2, 2, 2 yields scale 1, not 2.
    for (int i = 0; i < 16; ++i) l.m[i] = m->m[i] / m->m[15];
    // A determinant other than 0 also means that none of the three rows is zero, so each has a
    // length to normalise by.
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
    // A negative triple product means a mirrored basis, which no quaternion can express. Negating
    // three rows flips the handedness, and negating the scales with them keeps each product of
    // scale and row. Scale (−1, 1, 1) thus comes back as (−1, −1, −1) with a half turn about X.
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
    // The end points are copied exactly, so shear or a projective part survives there although the
    // split would lose it.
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
    // Both inputs are fully read before out is written, so out may be either of them.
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
    // The basis vectors are laid across the groups, so the new coordinates of a point are its dot
    // products with side, u2 and −f: what lies ahead gets a negative Z. With the eye at (0, 0, 5),
    // the target at the origin and up (0, 1, 0), the target lands at (0, 0, −5).
    TVXMatrix4x4 rotation = {{side.x, u2.x, -f.x, 0, side.y, u2.y, -f.y, 0, side.z, u2.z, -f.z, 0, 0, 0, 0, 1}};
    TVXMatrix4x4 translation;
    TVXVector3 back = {-eye->x, -eye->y, -eye->z};
    TVXMatrix4x4MakeTranslation(&translation, &back);
    TVXMatrix4x4Mult(&translation, &rotation, out);
}

}  // namespace

void TVXMatrix4x4MakeLookAt(TVXMatrix4x4* out, const TVXVector3* eye, const TVXVector3* target, const TVXVector3* up) {
    // up is copied so that normalising it does not alter the caller's vector.
    TVXVector3 f, u = *up, side, u2;
    TVXVector3Sub(target, eye, &f);
    TVXVector3Normalize(&f);
    TVXVector3Normalize(&u);
    // The length of side is the sine of the angle between f and u, and u2 inherits it: at 30
    // degrees both have length 0.5.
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
        // The axis with the smallest component of f cannot be nearly parallel to it, so the new
        // cross product is well away from zero. Ties prefer Y, then Z: looking straight down, f =
        // (0, −1, 0), picks Z.
        const TVXFloat ax = std::fabs(f.x), ay = std::fabs(f.y), az = std::fabs(f.z);
        TVXVector3 axis =
            ay <= ax && ay <= az ? TVXVector3{0, 1, 0} : (az <= ax ? TVXVector3{0, 0, 1} : TVXVector3{1, 0, 0});
        TVXVector3CrossProduct(&f, &axis, &side);
    }
    TVXVector3Normalize(&side);
    // side and f are perpendicular unit vectors, so u2 has unit length without being normalised.
    TVXVector3CrossProduct(&side, &f, &u2);
    lookAtFromBasis(out, eye, f, side, u2);
    return true;
}

void TVXMatrix4x4MakePerspective(TVXMatrix4x4* out, TVXFloat fovX, TVXFloat fovY, TVXFloat zNear, TVXFloat zFar) {
    // Dividing by 360 halves the angle and converts it to radians in one step: 90 degrees gives
    // tan(π/4) = 1.
    TVXFloat ty = fovY != 0 ? std::tan(fovY * std::numbers::pi / 360) : 0;
    TVXFloat tx = fovX != 0 ? std::tan(fovX * std::numbers::pi / 360) : ty;
    // This follows the line for tx because that line may itself fall back on ty. With both angles
    // 0, both tangents stay 0 and each is replaced below.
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
        // Any value but 0 keeps the divisions below finite when the two planes coincide.
        d = 1;
    }
    TVXMatrix4x4MakeZero(out);
    out->m[0] = 1 / tx;
    out->m[5] = 1 / ty;
    // With zNear 1 and zFar 3, d is −2, m10 is −2 and m14 is −3. A point at z = −1 gets −1 / 1 =
    // −1 and one at z = −3 gets 3 / 3 = 1, so the depth range is −1 to 1.
    out->m[10] = (zNear + zFar) / d;
    // This makes w equal to −z, the divisor that gives the perspective. m15 stays 0, so
    // TVXMatrix4x4GetAffineTransforms refuses such a matrix.
    out->m[11] = -1;
    out->m[14] = 2 * zFar * zNear / d;
}

bool TVXMatrix4x4MakeOrtho(TVXMatrix4x4* out, TVXFloat left, TVXFloat right, TVXFloat bottom, TVXFloat top,
                           TVXFloat zNear, TVXFloat zFar) {
    // Only empty extents are refused. Reversed ones pass and flip the axis: bottom 600 and top 0
    // put y = 0 at +1 and y = 600 at −1.
    if (right - left == 0 || top - bottom == 0 || zFar - zNear == 0) {
        TVX_LOG_ERROR("TVXMatrix4x4MakeOrtho - bad projection info");
        return false;
    }
    TVXMatrix4x4MakeZero(out);
    // Together with m12 this maps left to −1 and right to +1: for 0 to 800, m0 is 0.0025 and m12
    // is −1, so x = 800 gives 2 − 1 = 1.
    out->m[0] = 2 / (right - left);
    out->m[5] = 2 / (top - bottom);
    // The minus sign is there because the view looks along negative Z: z = −zNear maps to −1 and z
    // = −zFar to +1.
    out->m[10] = -2 / (zFar - zNear);
    out->m[12] = -(right + left) / (right - left);
    out->m[13] = -(top + bottom) / (top - bottom);
    out->m[14] = -(zFar + zNear) / (zFar - zNear);
    out->m[15] = 1;
    return true;
}
