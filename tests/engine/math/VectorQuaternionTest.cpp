/*
 * Checks the vector, rectangle and quaternion functions against results worked out by hand, mostly
 * to 1e-12 and exactly where the value must carry no rounding. Inputs and outputs go by pointer,
 * and several tests pass one object as both, so working in place is part of what is pinned down.
 * Zero vectors, zero quaternions, zero divisors and malformed property lists get their own checks.
 * The quaternion tests go through axis-angle, matrix and Euler forms and back, and use
 * sameRotation where a result may come back with either sign.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXQuaternion.h"
#include "engine/math/TVXVector.h"

namespace {

constexpr double kPi = std::numbers::pi;

// The tolerance is absolute, not relative to the size of the components. A failure is reported at
// the lines below rather than at the caller's.
void expectNear(const TVXVector3& a, const TVXVector3& b, double tolerance = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Whether two quaternions describe the same rotation (q and −q do).
bool sameRotation(const TVXQuaternion& a, const TVXQuaternion& b, double tolerance = 1e-9) {
    // The quotient is the cosine between the two as 4-vectors, so neither has to be of unit
    // length, and fabs makes q and −q equal. The test is on 1 − cosine, which grows with the
    // square of the angle: 1e-9 still lets through rotations about 9e-5 radians apart. A zero
    // quaternion gives 0/0, a NaN, and compares as different.
    const double d = std::fabs(TVXQuaternionDot(&a, &b)) / (TVXQuaternionNorm(&a) * TVXQuaternionNorm(&b));
    return std::fabs(1 - d) < tolerance;
}

}  // namespace

TEST(Vectors, NormalisingRescalingAndAnglesGuardTheirZeroes) {
    TVXVector3 zero = {0, 0, 0};
    // Dividing by the length here would be 0/0 and leave NaN in the components.
    TVXVector3Normalize(&zero);
    TVXVector3Rescale(&zero, 5);
    EXPECT_TRUE(TVXVector3IsZero(&zero));
    // A unit vector keeps its exact bits.
    TVXVector3 unit = {0.6, 0.8, 0};
    // The exact comparison below relies on this length being exactly 1, hence the assertion first.
    ASSERT_EQ(TVXVector3Length(&unit), 1.0);
    TVXVector3 kept = unit;
    TVXVector3Normalize(&kept);
    EXPECT_TRUE(TVXVector3IsEqualToVector3(&kept, &unit));
    TVXVector3 v = {3, 0, 4};
    // The length goes from 5 to 10, so the components double.
    TVXVector3Rescale(&v, 10);
    expectNear(v, {6, 0, 8});

    TVXVector3 x = {1, 0, 0}, twiceX = {2, 0, 0}, minusX = {-3, 0, 0}, y = {0, 5, 0};
    // Angles between parallel vectors must come out exact whatever the lengths: for x and minusX
    // the normalised dot is −3 / (1 · 3) = −1, whose arc cosine is π.
    EXPECT_EQ(TVXVector3Angle(&x, &twiceX), 0.0);
    EXPECT_EQ(TVXVector3Angle(&x, &minusX), kPi);
    EXPECT_NEAR(TVXVector3Angle(&x, &y), kPi / 2, 1e-15);
    EXPECT_EQ(TVXVector3NormalizedDot(&x, &zero), 0.0);
    // A zero vector has a normalised dot of 0, so its angle to another vector is a quarter turn,
    // not 0.
    EXPECT_NEAR(TVXVector3Angle(&x, &zero), kPi / 2, 1e-15);
    TVXVector2 a = {1, 0}, b = {-1, 0}, z2 = {0, 0};
    EXPECT_EQ(TVXVector2Angle(&a, &b), kPi);
    EXPECT_EQ(TVXVector2NormalizedDot(&a, &z2), 0.0);
    TVXVector2Normalize(&z2);
    EXPECT_EQ(z2.x, 0.0);
    TVXVector2 r;
    // Positive angles turn +x towards +y. The cosine of the rounded π/2 is tiny but not zero, so x
    // needs a tolerance.
    TVXVector2Rotate(&a, &r, kPi / 2);
    EXPECT_NEAR(r.x, 0, 1e-15);
    EXPECT_NEAR(r.y, 1, 1e-15);
}

TEST(Vectors, DivisionWritesOnlyWhereTheDivisorIsNotZero) {
    // The −1 in out marks a component that was not written: b.y is 0, so out.y has to stay −1
    // below.
    TVXVector3 a = {4, 6, 8}, b = {2, 0, 4}, out = {-1, -1, -1};
    TVXVector3Div(&a, &b, &out);
    expectNear(out, {2, -1, 2});
    // A zero divisor skips all three components, so out still holds the previous quotients.
    TVXVector3DivFloat(&a, &out, 0);
    expectNear(out, {2, -1, 2});
    TVXVector3DivFloat(&a, &out, 2);
    expectNear(out, {2, 3, 4});
    // Outputs may be inputs.
    TVXVector3Div(&a, &a, &a);
    expectNear(a, {1, 1, 1});
}

TEST(Vectors, MatricesTurnDirectionsAndPoints) {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeRotationZ(&m, kPi / 2);
    // These nine elements are the 3×3 rotation part, and the translation starts at element 12. The
    // scale must come after the rotation has been made, which sets these same elements.
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) m.m[i] *= 2;  // and a uniform scale of 2
    m.m[12] = 10;
    TVXVector3 v = {1, 0, 0}, out;
    // Only the 3×3 part applies here: the 10 in m[12] must not show in out.
    TVXVector3RotateAndScale(&v, &m, &out);
    expectNear(out, {0, 2, 0});
    TVXVector3Rotate(&v, &m, &out);
    expectNear(out, {0, 1, 0});  // the length of v is kept
    // The full transform adds the translation, 0 + 10 in x. It overwrites v, so it has to follow
    // the two calls that need the original.
    TVXVector3MultMatrix4x4(&v, &m, &v);
    expectNear(v, {10, 2, 0});
    TVXVector4 p = {1, 0, 0, 1};
    TVXVector4MultMatrix4x4(&p, &m, &p);
    EXPECT_NEAR(p.x, 10, 1e-12);
    EXPECT_NEAR(p.y, 2, 1e-12);
    EXPECT_EQ(p.w, 1.0);
    TVXVector3 cross;
    TVXVector3 i = {1, 0, 0}, j = {0, 1, 0};
    TVXVector3CrossProduct(&i, &j, &cross);
    expectNear(cross, {0, 0, 1});
    TVXVector3 a = {3, 4, 0}, b = {2, 0, 0}, projected;
    // a·b / b·b = 6/4, times b gives 3 in x; the length of b cancels out.
    TVXVector3Project(&a, &b, &projected);
    expectNear(projected, {3, 0, 0});
    TVXVector3 zero = {0, 0, 0};
    // projected still holds {3, 0, 0}, so this shows that a zero target writes zeros rather than
    // leaving the output alone.
    TVXVector3Project(&a, &zero, &projected);
    expectNear(projected, {0, 0, 0});
    TVXVector3 angles = {0, 0, kPi / 2}, point = {2, 1, 0}, center = {1, 1, 0};
    // The offset from the center, (1, 0), turns to (0, 1), and adding the center back gives (1,
    // 2).
    TVXVector3EulerRotateWithCenter(&point, &center, &angles);
    expectNear(point, {1, 2, 0});
    // Continues from the rotated point: offset (0, 1) times 3 is (0, 3), so y becomes 4.
    TVXVector3ScaleWithCenter(&point, &center, 3);
    expectNear(point, {1, 4, 0});
}

TEST(Vectors, PropertyListsHoldThreeOrFourNumbers) {
    // 1, 0.5 and −2 are exact in single precision, which the list holds, so the round trip can be
    // compared exactly. A value such as 0.1 would be rounded on the way into the list.
    TVXVector3 v = {1, 0.5, -2};
    KsValue list = TVXVector3CopyPropertyList(&v);
    EXPECT_EQ(list, KsValue(KsArray{KsValue(1.0f), KsValue(0.5f), KsValue(-2.0f)}));
    TVXVector3 back = {9, 9, 9};
    EXPECT_TRUE(TVXVector3InitWithPropertyList(&back, &list));
    EXPECT_TRUE(TVXVector3IsEqualToVector3(&back, &v));
    EXPECT_TRUE(TVXVector3CopyPropertyList(nullptr).isNull());
    // A mistyped or short value fails and leaves the vector as it was.
    const KsValue bad[] = {KsValue("1 2 3"), KsValue(KsArray{KsValue(1), KsValue(2)}),
                           KsValue(KsArray{KsValue(1), KsValue("2"), KsValue(3)}), KsValue()};
    for (const KsValue& b : bad) {
        TVXVector3 untouched = {9, 9, 9};
        EXPECT_FALSE(TVXVector3InitWithPropertyList(&untouched, &b)) << b.description();
        // The third bad list starts with a valid 1, so an x still at 9 shows that the elements are
        // checked before the first one is stored.
        EXPECT_EQ(untouched.x, 9.0);
    }
    EXPECT_FALSE(TVXVector3InitWithPropertyList(&back, nullptr));
    EXPECT_FALSE(TVXVector3InitWithPropertyList(nullptr, &list));
    TVXVector4 q = {0, 0, 0, 1}, q2;
    KsValue four = TVXVector4CopyPropertyList(&q);
    EXPECT_TRUE(TVXVector4InitWithPropertyList(&q2, &four));
    EXPECT_TRUE(TVXVector4IsEqualToVector4(&q, &q2));
    EXPECT_FALSE(TVXVector4InitWithPropertyList(&q2, &list)) << "three numbers are no 4-vector";
}

TEST(Rectangles, ContainUnionAndCompare) {
    // b spans 2 to 6 and 3 to 8, inside a. c reaches 8 + 5 = 13, past a's edge at 10, and that 13
    // is also the size of the union. Shared edges count as contained, as a in a shows.
    TVXRect a = TVXRectMake(0, 0, 10, 10), b = TVXRectMake(2, 3, 4, 5), c = TVXRectMake(8, 8, 5, 5);
    EXPECT_TRUE(TVXRectContainsRect(a, a));
    EXPECT_TRUE(TVXRectContainsRect(a, b));
    EXPECT_FALSE(TVXRectContainsRect(a, c));
    TVXRect u;
    TVXRectUnion(&a, &c, &u);
    EXPECT_TRUE(TVXRectIsEqualToRect(u, TVXRectMake(0, 0, 13, 13)));
}

TEST(Quaternions, AxisAngleConversionsAndTheirZeroes) {
    TVXQuaternion q;
    const TVXVector4 zeroAxis = {0, 0, 0, 2};
    // An axis without direction gives the identity even though the angle is 2.
    TVXQuaternionMakeAxisAngle(&q, &zeroAxis);
    EXPECT_TRUE(TVXQuaternionIsIdentity(&q));
    TVXVector4 aa;
    TVXQuaternionMakeIdentity(&q);
    // The identity has no axis to recover, so all four numbers are zero, which the zero-axis rule
    // above turns back into the identity.
    TVXQuaternionGetAxisAngle(&q, &aa);
    EXPECT_EQ(aa.w, 0.0);
    EXPECT_EQ(aa.x, 0.0);
    EXPECT_EQ(aa.y, 0.0);
    EXPECT_EQ(aa.z, 0.0);
    const TVXVector4 turn = {0, 2, 0, 1.0};  // any length of axis
    TVXQuaternionMakeAxisAngle(&q, &turn);
    EXPECT_NEAR(TVXQuaternionNorm(&q), 1, 1e-15);
    TVXQuaternionGetAxisAngle(&q, &aa);
    EXPECT_NEAR(aa.y, 1, 1e-12);
    EXPECT_NEAR(aa.w, 1.0, 1e-12);
    // A w above 1 is normalised first.
    TVXQuaternion big = {0, 0, 0, 2};
    // Without that step the arc cosine of 2 would be NaN.
    TVXQuaternionGetAxisAngle(&big, &aa);
    EXPECT_EQ(aa.w, 0.0);
    TVXQuaternion zero = {0, 0, 0, 0};
    TVXQuaternionNormalize(&zero);
    TVXQuaternionInvert(&zero);
    EXPECT_EQ(zero.w, 0.0);
}

TEST(Quaternions, ProductsAndMatricesAgree) {
    TVXQuaternion qx, qz, both;
    // Turns about different axes do not commute, so swapping the operands of just one of the two
    // products would break the match.
    const TVXVector4 ax = {1, 0, 0, 0.7}, az = {0, 0, 1, -1.3};
    TVXQuaternionMakeAxisAngle(&qx, &ax);
    TVXQuaternionMakeAxisAngle(&qz, &az);
    // qz·qx turns by qx first: the matrix product "X then Z".
    TVXQuaternionMult(&qz, &qx, &both);
    TVXMatrix4x4 mx, mz, m, fromQ;
    TVXQuaternionGetMatrix4x4(&qx, &mx);
    TVXQuaternionGetMatrix4x4(&qz, &mz);
    TVXMatrix4x4Mult(&mx, &mz, &m);
    TVXQuaternionGetMatrix4x4(&both, &fromQ);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], fromQ.m[i], 1e-12) << i;
    TVXQuaternion back;
    TVXQuaternionMakeFromMatrix4x4(&back, &m);
    // Both signs of a quaternion give the same matrix, so the one rebuilt from it cannot be
    // compared component by component.
    EXPECT_TRUE(sameRotation(back, both));
    // The inverse undoes it.
    TVXQuaternion inverse = both, product;
    TVXQuaternionInvert(&inverse);
    TVXQuaternionMult(&both, &inverse, &product);
    // The product of unit quaternions has unit length, so a w of 1 leaves nothing for x, y and z.
    EXPECT_NEAR(product.w, 1, 1e-12);
}

TEST(Quaternions, AHalfTurnAboutXComesFromTheLargestDiagonalElement) {
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeRotationX(&m, kPi);
    // The diagonal is (1, −1, −1) with sum −1, which makes w = √(1 + sum) / 2 zero. x, y and z
    // then cannot be found by dividing by w.
    ASSERT_LT(m.m[0] + m.m[5] + m.m[10], 0);
    TVXQuaternion q;
    TVXQuaternionMakeFromMatrix4x4(&q, &m);
    EXPECT_NEAR(q.x, 1, 1e-12);
    EXPECT_NEAR(q.y, 0, 1e-12);
    EXPECT_NEAR(q.z, 0, 1e-12);
    EXPECT_NEAR(q.w, 0, 1e-12);
    // The other two axes and ties of the diagonal.
    for (int axis = 1; axis < 3; ++axis) {
        // The diagonals are (−1, 1, −1) for Y and (−1, −1, 1) for Z, so the largest element
        // differs while the other two tie.
        if (axis == 1)
            TVXMatrix4x4MakeRotationY(&m, kPi);
        else
            TVXMatrix4x4MakeRotationZ(&m, kPi);
        TVXQuaternionMakeFromMatrix4x4(&q, &m);
        EXPECT_NEAR(axis == 1 ? q.y : q.z, 1, 1e-12) << axis;
    }
}

TEST(Quaternions, SlerpTakesTheShortArcAndBlendsLinearlyWhenClose) {
    TVXQuaternion a, b, out;
    const TVXVector4 aa = {0, 0, 1, 0}, ab = {0, 0, 1, kPi / 2};
    TVXQuaternionMakeAxisAngle(&a, &aa);
    TVXQuaternionMakeAxisAngle(&b, &ab);
    TVXQuaternionSlerp(&a, &b, &out, 0.5);
    TVXVector4 halfway;
    TVXQuaternionGetAxisAngle(&out, &halfway);
    EXPECT_NEAR(halfway.w, kPi / 4, 1e-12);
    EXPECT_NEAR(TVXQuaternionNorm(&out), 1, 1e-12);
    // From q to −q: the same rotation for every t.
    TVXQuaternion q = {0.1, 0.2, 0.3, 0.927361849549570}, minusQ = {-q.x, -q.y, -q.z, -q.w};
    // The dot product is −1, so one end has to be negated before blending; a plain blend at t =
    // 0.5 would cancel to zero.
    for (double t : {0.0, 0.3, 0.5, 1.0, 1.7}) {
        TVXQuaternionSlerp(&q, &minusQ, &out, t);
        EXPECT_NEAR(out.x, q.x, 1e-12) << t;
        EXPECT_NEAR(out.w, q.w, 1e-12) << t;
    }
    // Within the single-precision 0.001 of each other the blend is linear (and not normalised).
    TVXQuaternion c = {0, 0, 0, 1}, d = {0.0447, 0, 0, 0.999};
    // The gap, 1 − 0.999, rounds to just above the double 0.001 but lies below 0.001f, about
    // 0.00100000005. A double threshold would therefore send this pair down the spherical path.
    ASSERT_LE(1 - TVXQuaternionDot(&c, &d), static_cast<double>(0.001f));
    TVXQuaternionSlerp(&c, &d, &out, 0.5);
    EXPECT_DOUBLE_EQ(out.x, 0.5 * d.x);
    EXPECT_DOUBLE_EQ(out.w, 0.5 * (1 + d.w));
    // Twice the quarter turn from a to b is a half turn.
    TVXQuaternionSlerp(&a, &b, &out, 2);  // t is not clamped
    TVXQuaternionGetAxisAngle(&out, &halfway);
    EXPECT_NEAR(halfway.w, kPi, 1e-9);
}

TEST(Quaternions, EulerAnglesRoundTripAndThePolesKeepTheRotation) {
    const TVXVector3 cases[] = {
        {0.4, 0.2, 0.3}, {-1.2, 0.7, 2.9}, {0.4, kPi / 2, 0.3}, {0.4, -kPi / 2, 0.3}, {0, 0, 0}, {kPi, 0.1, -kPi},
    };
    for (const TVXVector3& angles : cases) {
        TVXQuaternion q, rebuilt;
        TVXQuaternionMakeEuler(&q, angles.x, angles.y, angles.z);
        // The quaternion and the matrix of the same angles agree.
        TVXMatrix4x4 fromAngles, fromQ;
        TVXMatrix4x4MakeEulerRotation(&fromAngles, &angles);
        TVXQuaternionGetMatrix4x4(&q, &fromQ);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(fromAngles.m[i], fromQ.m[i], 1e-12);
        TVXVector3 back;
        TVXQuaternionGetEuler(&q, &back);
        TVXQuaternionMakeEuler(&rebuilt, back.x, back.y, back.z);
        // Different angle triples can describe one rotation, so the rotations are compared and not
        // the angles.
        EXPECT_TRUE(sameRotation(q, rebuilt, 1e-6)) << angles.x << " " << angles.y << " " << angles.z;
        // With Y at ±π/2 the X and Z turns share an axis and only their combination is determined,
        // so Z is fixed at 0.
        if (std::fabs(std::fabs(angles.y) - kPi / 2) < 1e-9) {
            EXPECT_EQ(back.z, 0.0) << "at a pole the turn goes into X";
            EXPECT_NEAR(std::fabs(back.y), kPi / 2, 1e-12);
        }
    }
    TVXQuaternion zero = {0, 0, 0, 0};
    // Starting from 5 shows that a zero quaternion writes zero angles instead of leaving the
    // output untouched.
    TVXVector3 angles = {5, 5, 5};
    TVXQuaternionGetEuler(&zero, &angles);
    EXPECT_TRUE(TVXVector3IsZero(&angles));
    // An axis-angle value's Euler angles are its quaternion's.
    const TVXVector4 aa = {0, 1, 0, 1.0};
    TVXVector4GetEuler(&aa, &angles);
    expectNear(angles, {0, 1.0, 0});
}
