/*
 * Checks vector, matrix and quaternion functions against reference formulas written out here:
 * cofactor expansion, a plain matrix product and Rodrigues' rotation. Matrices are stored by
 * columns and act on column vectors, and angles are in degrees except in quaternion logarithms.
 * The helpers read elements through el, and quaternions are turned into matrices before they
 * rotate a vector. Beyond the plain results, the tests fix the behaviour for aliased outputs, null
 * pointers, zero lengths, NaN and half turns.
 */
#include <cmath>
#include <functional>
#include <random>

#include <gtest/gtest.h>

#include "graph/VXMath.h"

namespace {

// An absolute tolerance. Checks near gimbal lock pass a looser 1e-4, and products of random
// matrices a tighter 1e-9.
constexpr double kTol = 1e-6;
constexpr double kPi = 3.141592653589793;

// Row r and column c sit at 4 * c + r, so the translation x, at row 0 and column 3, is m[12].
double el(const VXMatrix& m, int r, int c) { return m.m[4 * c + r]; }

// Reference formulas, written independently of the library.
double cofactorDeterminant(const std::vector<double>& a, int n) {  // row-major n×n
    // Ends the recursion, since a 1×1 determinant is its one element.
    if (n == 1) return a[0];
    double det = 0;
    for (int c = 0; c < n; ++c) {
        std::vector<double> minor;
        // The minor leaves out row 0 and column c and stays in row-major order for the recursive
        // call.
        for (int r = 1; r < n; ++r)
            for (int k = 0; k < n; ++k)
                if (k != c) minor.push_back(a[r * n + k]);
        // Expands along the first row with alternating signs. For {1, 2, 3, 4} column 0 adds 1 * 4
        // and column 1 adds -2 * 3, which gives -2.
        det += (c % 2 ? -1 : 1) * a[c] * cofactorDeterminant(minor, n - 1);
    }
    return det;
}

double determinantOf(const VXMatrix& m) {
    // Copies the column-major elements into the row-major layout that cofactorDeterminant reads.
    std::vector<double> a(16);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) a[r * 4 + c] = el(m, r, c);
    return cofactorDeterminant(a, 4);
}

// The operands are in mathematical order, so b acts on a vector first. VXMatrix_MultiplyByMatrix
// takes them the other way round: its result for (a, b) equals product(b, a).
VXMatrix product(const VXMatrix& a, const VXMatrix& b) {  // a·b
    VXMatrix o;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += el(a, r, k) * el(b, k, c);
            o.m[4 * c + r] = s;
        }
    return o;
}

// Rodrigues' rotation of v about the unit axis k by `degrees`.
VXVector rodrigues(VXVector v, VXVector k, double degrees) {
    // Scales the axis to unit length, so callers may pass any axis except a zero one, which would
    // divide by zero.
    double l = std::sqrt(k.x * k.x + k.y * k.y + k.z * k.z);
    k = {k.x / l, k.y / l, k.z / l};
    double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    double d = k.x * v.x + k.y * v.y + k.z * v.z;
    VXVector x = {k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
    // Adds v cos a, (k × v) sin a and k (k·v)(1 - cos a), where x holds the cross product. Turning
    // (1, 0, 0) by 90 degrees about z leaves the sine term alone, (0, 1, 0).
    return {v.x * c + x.x * s + k.x * d * (1 - c), v.y * c + x.y * s + k.y * d * (1 - c),
            v.z * c + x.z * s + k.z * d * (1 - c)};
}

// A NaN on either side fails the check, because no comparison with NaN holds.
void expectNear(const VXVector& a, const VXVector& b, double tol = kTol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Compares components, so q and -q count as different although they are the same rotation.
void expectNear(const VXQuaternion& a, const VXQuaternion& b, double tol = kTol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
    EXPECT_NEAR(a.w, b.w, tol);
}

void expectNear(const VXMatrix& a, const VXMatrix& b, double tol = kTol) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

// Fills all sixteen elements, so the fourth row is not (0, 0, 0, 1) and the full 4×4 formulas are
// exercised. The generator is taken by reference, so repeated calls give different matrices.
VXMatrix randomMatrix(std::mt19937& rng) {
    std::uniform_real_distribution<double> d(-3, 3);
    VXMatrix m;
    for (double& v : m.m) v = d(rng);
    return m;
}

VXMatrix identity() {
    VXMatrix m;
    VXMatrix_SetIdentity(&m);
    return m;
}

VXVector rotated(const VXMatrix& m, VXVector v) {
    VXVector out;
    VXMatrix_RotateVector(&m, &v, &out);
    return out;
}

// Goes through VXQuaternion_GetMatrix, so the quaternion tests that use it also depend on that
// conversion.
VXVector rotated(const VXQuaternion& q, VXVector v) {
    VXMatrix m;
    VXQuaternion_GetMatrix(&q, &m);
    return rotated(m, v);
}

}  // namespace

TEST(VXVector, BasicOperations) {
    VXVector a, b, o;
    EXPECT_EQ(VXVector_Make(&a, 1, 2, 3), &a);
    VXVector_Make(&b, -4, 5, 0.5);
    VXVector_Add(&a, &b, &o);
    // The sums 1 - 4, 2 + 5 and 3 + 0.5 are exact in binary, so this comparison needs no
    // tolerance.
    EXPECT_TRUE(VXVector_EqualsVector(&o, &(const VXVector&)VXVector{-3, 7, 3.5}));
    VXVector_Substract(&a, &b, &o);
    expectNear(o, {5, -3, 2.5});
    VXVector_Scale(&a, &o, 2);
    expectNear(o, {2, 4, 6});
    EXPECT_DOUBLE_EQ(VXVector_Length(&a), std::sqrt(14.0));
    EXPECT_DOUBLE_EQ(VXVector_DotProduct(&a, &b), -4 + 10 + 1.5);
    VXVector_CrossProduct(&a, &b, &o);
    expectNear(o, {2 * 0.5 - 3 * 5, 3 * -4 - 1 * 0.5, 1 * 5 - 2 * -4});
    // The output is also the first operand, so its components must not be stored while the old
    // ones are still needed.
    VXVector_CrossProduct(&a, &b, &a);  // aliasing
    expectNear(a, o);
    // The aliased call overwrote a, so it is set again before the interpolation.
    VXVector_Make(&a, 1, 2, 3);
    // A fraction above 1 carries on past b without clamping: x is 1 + 1.5 * (-4 - 1) = -6.5.
    VXVector_LinearInterpolation(&a, &b, &o, 1.5);
    expectNear(o, {1 + 1.5 * -5, 2 + 1.5 * 3, 3 + 1.5 * -2.5});
    VXVector zero = {0, 0, 0};
    // A zero vector stays zero instead of dividing by its length.
    VXVector_Normalize(&zero, &o);
    expectNear(o, {0, 0, 0});
    VXVector_Normalize(&b, &o);
    EXPECT_NEAR(VXVector_Length(&o), 1, kTol);
    VXVector n = {NAN, 0, 0};
    // Equality must compare the elements even for the same pointer, or the NaN would go unnoticed.
    EXPECT_FALSE(VXVector_EqualsVector(&n, &n));
}

TEST(VXMatrix, AxisRotationsTurnCounterClockwise) {
    struct Case {
        void (*set)(VXMatrix*, double);
        // At 90 degrees each case takes one axis onto the next: y to z about X, z to x about Y, x
        // to y about Z. A wrong sign would give the opposite vector.
        VXVector axis, in, out;
    } cases[] = {
        {VXMatrix_SetRotationAroundAxisX, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {VXMatrix_SetRotationAroundAxisY, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
        {VXMatrix_SetRotationAroundAxisZ, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        VXMatrix m;
        c.set(&m, 90);
        expectNear(rotated(m, c.in), c.out);
        // An angle with no symmetry and a vector off the axes catch swapped sines and cosines that
        // a quarter turn could hide.
        c.set(&m, 33);
        VXVector v = {0.3, -1.2, 2};
        expectNear(rotated(m, v), rodrigues(v, c.axis, 33));
        EXPECT_NEAR(VXMatrix_Determinant(&m), 1, kTol);
    }
}

TEST(VXMatrix, RotationFromAnglesIsTheProductOfTheAxisRotations) {
    VXMatrix rx, ry, rz, t, expected, m;
    VXMatrix_SetRotationAroundAxisX(&rx, 30);
    VXMatrix_SetRotationAroundAxisY(&ry, 40);
    VXMatrix_SetRotationAroundAxisZ(&rz, 50);
    VXMatrix_MultiplyByMatrix(&rz, &ry, &t);        // Ry·Rz
    VXMatrix_MultiplyByMatrix(&t, &rx, &expected);  // Rx·Ry·Rz
    expectNear(expected, product(rx, product(ry, rz)));
    VXMatrix_SetRotationFromAngles(&m, 30, 40, 50);
    expectNear(m, expected);
    double x, y, z;
    VXMatrix_GetRotationAngles(&m, &x, &y, &z);
    EXPECT_NEAR(x, 30, kTol);
    EXPECT_NEAR(y, 40, kTol);
    EXPECT_NEAR(z, 50, kTol);
    // Each output pointer may be null on its own.
    VXMatrix_GetRotationAngles(&m, nullptr, &y, nullptr);
    EXPECT_NEAR(y, 40, kTol);

    VXMatrix_SetRotationFromAngles(&m, 0, 0, 0);
    EXPECT_TRUE(VXMatrix_IsIdentity(&m));
    VXMatrix_SetRotationFromAngles(&m, 10, 90, 0);  // gimbal lock: x folds into z
    VXMatrix_GetRotationAngles(&m, &x, &y, &z);
    EXPECT_NEAR(y, 90, 1e-4);
    // With y at 90 degrees, x and z turn about the same line, so the two cannot be told apart. The
    // library reports x as 0 and puts the whole turn into z.
    EXPECT_EQ(x, 0);
    VXMatrix back;
    // The angles differ from the ones put in, so the check rebuilds the matrix and compares that.
    VXMatrix_SetRotationFromAngles(&back, x, y, z);
    expectNear(back, m, 1e-4);

    VXGLMakeTransformationMatrix(&m, 30, 40, 50, 1, 2, 3);
    // The rotation part of expected is still Rx·Ry·Rz; filling the fourth column adds the
    // translation (1, 2, 3).
    expected.m[12] = 1, expected.m[13] = 2, expected.m[14] = 3;
    expectNear(m, expected);
}

TEST(VXMatrix, AxisAndAngleRotationsMatchRodrigues) {
    VXMatrix m, z;
    for (double& v : m.m) v = 7;  // every element is written
    // The length of 2 shows that the axis is normalized before use.
    VXVector axis = {0, 0, 2};
    VXMatrix_SetRotationFromAxisAndAngle(&m, &axis, 90);
    VXMatrix_SetRotationAroundAxisZ(&z, 90);
    expectNear(m, z);
    VXVector axes[] = {{1, 2, 3}, {-0.5, 0, 0.25}, {0, -3, 0}};
    for (const VXVector& a : axes) {
        VXMatrix_SetRotationFromAxisAndAngle(&m, &a, 127);
        VXVector v = {1, -2, 0.5};
        expectNear(rotated(m, v), rodrigues(v, a, 127));
        VXVector gotAxis;
        double angle;
        VXMatrix_GetRotationAxisAndAngle(&m, &gotAxis, &angle);
        // The same turn either way round: 127 degrees about the axis or 233 about its opposite.
        double l = VXVector_Length(&a), sign = angle > 180 ? -1 : 1;
        EXPECT_NEAR(angle, sign > 0 ? 127 : 233, kTol);
        expectNear(gotAxis, {sign * a.x / l, sign * a.y / l, sign * a.z / l});
    }
    // A zero-length axis is no rotation at all, never NaN.
    VXVector zero = {0, 0, 0};
    VXMatrix_SetRotationFromAxisAndAngle(&m, &zero, 45);
    EXPECT_TRUE(VXMatrix_IsIdentity(&m));
}

TEST(VXMatrix, RotationFromVectorsTurnsFromOntoTo) {
    struct Case {
        // The lengths differ on purpose, as only direction counts. In the opposite pairs the cross
        // product is zero, so a half turn about some perpendicular axis has to be chosen; {3, 0,
        // 0} and {1, 0, 0} need no turn.
        VXVector from, to;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}},  {{1, 2, 3}, {-2, 0.5, 1}}, {{1, 0, 0}, {-1, 0, 0}},
        {{0, 0, 2}, {0, 0, -5}}, {{1, 1, 1}, {-2, -2, -2}}, {{3, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        VXMatrix m;
        VXMatrix_SetRotationFromVectors(&m, &c.from, &c.to);
        VXVector f, t;
        VXVector_Normalize(&c.from, &f);
        VXVector_Normalize(&c.to, &t);
        expectNear(rotated(m, f), t);
        EXPECT_NEAR(determinantOf(m), 1, kTol);  // a proper rotation, not a reflection

        VXQuaternion q;
        VXQuaternion_SetFromVectors(&q, &c.from, &c.to);
        expectNear(rotated(q, f), t);
        EXPECT_NEAR(VXQuaternion_Length(&q), 1, kTol);
    }
    VXMatrix m;
    VXVector x = {1, 0, 0}, zero = {0, 0, 0};
    VXMatrix_SetRotationFromVectors(&m, &x, &x);
    EXPECT_TRUE(VXMatrix_IsIdentity(&m));
    // A zero vector has no direction, so the result is the identity, not NaN.
    VXMatrix_SetRotationFromVectors(&m, &x, &zero);
    EXPECT_TRUE(VXMatrix_IsIdentity(&m));
}

TEST(VXMatrix, DeterminantIsTheTrueDeterminant) {
    VXMatrix z;
    VXMatrix_SetRotationAroundAxisZ(&z, 90);
    EXPECT_NEAR(VXMatrix_Determinant(&z), 1, kTol);
    VXMatrix s;
    VXMatrix_SetScale(&s, 2, 3, 4);
    // Scaling by 2, 3 and 4 with a fourth diagonal element of 1 gives 24.
    EXPECT_DOUBLE_EQ(VXMatrix_Determinant(&s), 24);
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
        VXMatrix m = randomMatrix(rng);
        double expected = determinantOf(m);
        // The tolerance grows with the value: a determinant of 200 may be off by about 2e-7.
        EXPECT_NEAR(VXMatrix_FullDeterminant(&m), expected, 1e-9 * (1 + std::fabs(expected)));
        EXPECT_NEAR(VXMatrix_Determinant(&m), expected, 1e-9 * (1 + std::fabs(expected)));
    }
}

TEST(VXMatrix, ProductsInverseAndNegate) {
    std::mt19937 rng(11);
    VXMatrix a = randomMatrix(rng), b = randomMatrix(rng), out;
    VXMatrix_MultiplyByMatrix(&a, &b, &out);
    expectNear(out, product(b, a), 1e-9);
    VXMatrix alias = a;
    // The output replaces the first operand, so the product has to be complete before it is
    // stored.
    VXMatrix_MultiplyByMatrix(&alias, &b, &alias);
    expectNear(alias, product(b, a), 1e-9);

    VXMatrix inv;
    VXMatrix_Invert(&a, &inv);
    // Checks the inverse on both sides, which catches a transposed result.
    expectNear(product(a, inv), identity(), 1e-9);
    expectNear(product(inv, a), identity(), 1e-9);

    VXMatrix singular = a, untouched;
    // The fill of 42 makes a write visible: inverting a singular matrix must leave the output as
    // it was.
    for (double& v : untouched.m) v = 42;
    singular.m[4] = singular.m[5] = singular.m[6] = singular.m[7] = 0;  // a zero column
    VXMatrix kept = untouched;
    VXMatrix_Invert(&singular, &kept);
    EXPECT_TRUE(VXMatrix_EqualsMatrix(&kept, &untouched));

    // Affine products keep (0, 0, 0, 1) as the fourth row whatever the inputs hold there.
    VXMatrix ra, rb, ta, tb;
    VXMatrix_SetRotationFromAngles(&ra, 10, 20, 30);
    VXMatrix_SetTranslation(&ta, 1, 2, 3);
    // The output is the second operand this time. The rotation acts first, so the translation
    // column stays (1, 2, 3).
    VXMatrix_MultiplyByMatrix(&ra, &ta, &ta);  // rotate, then translate
    VXMatrix_SetRotationAroundAxisY(&rb, -50);
    VXMatrix_SetTranslation(&tb, -4, 0, 9);
    VXMatrix_MultiplyByMatrix(&rb, &tb, &tb);
    VXMatrix_ConcatenateWithMatrix(&ta, &tb, &out);
    expectNear(out, product(tb, ta));

    // The rigid inverse: Negate(M)·M is the identity.
    VXMatrix n;
    ta.m[7] = 99;  // the fourth row is not read
    VXMatrix_Negate(&ta, &n);
    // The multiplication below uses the full matrix, so the fourth row is put back first.
    ta.m[7] = 0;
    VXMatrix_MultiplyByMatrix(&ta, &n, &out);
    expectNear(out, identity());
    EXPECT_EQ(n.m[7], 0);

    VXVector v = {1, 2, 3}, t;
    VXMatrix_TransformVector(&ta, &v, &t);
    VXVector r = rotated(ra, v);
    // Transforming a point rotates it and then adds the translation; r, the rotated point, serves
    // again for the quaternion below.
    expectNear(t, {r.x + 1, r.y + 2, r.z + 3});
    // VectorW is the fourth column, here the translation. VectorY is the second, which is where
    // the rotation sends the y axis.
    VXMatrix_GetVectorW(&ta, &t);
    expectNear(t, {1, 2, 3});
    VXMatrix_GetVectorY(&ra, &t);
    expectNear(t, rotated(ra, {0, 1, 0}));
    VXQuaternion p = {1, 2, 3, 1}, q;
    // With w = 1 the quaternion is treated as a point, so it receives the translation too and
    // keeps its w.
    VXMatrix_TransformQuaternion(&ta, &p, &q);
    expectNear(q, {r.x + 1, r.y + 2, r.z + 3, 1});
    VXMatrix_RotateQuaternion(&ta, &p, &q);
    EXPECT_NEAR(q.w, 1, kTol);
}

TEST(VXMatrix, IdentityAndEquality) {
    VXMatrix m, n;
    VXMatrix_Clear(&m);
    // Clearing a matrix gives the identity, not zeros.
    EXPECT_TRUE(VXMatrix_IsIdentity(&m));
    // Null compares as false in both tests and does not raise.
    EXPECT_FALSE(VXMatrix_IsIdentity(nullptr));
    VXMatrix_Copy(&m, &n);
    EXPECT_TRUE(VXMatrix_EqualsMatrix(&m, &n));
    EXPECT_FALSE(VXMatrix_EqualsMatrix(&m, nullptr));
    n.m[3] = NAN;
    EXPECT_FALSE(VXMatrix_EqualsMatrix(&n, &n));
    VXMatrix_SetScaleUniform(&m, 2);
    EXPECT_EQ(m.m[0], 2);
    EXPECT_EQ(m.m[10], 2);
    // Uniform scaling leaves the last diagonal element at 1.
    EXPECT_EQ(m.m[15], 1);
}

TEST(VXMatrix, ProjectMapsToTheViewport) {
    VXMatrix mv, proj;
    VXMatrix_SetIdentity(&mv);
    // A perspective projection: fovy 90, aspect 1, near 1, far 10.
    double f = 1, n = 1, fa = 10;
    // Each group of four is a column. The -1 at index 11 is row 3, column 2, which makes w equal
    // to -z, so points in front of the viewer have a positive w.
    double p[16] = {f, 0, 0, 0, 0, f, 0, 0, 0, 0, (fa + n) / (n - fa), -1, 0, 0, 2 * fa * n / (n - fa), 0};
    memcpy(proj.m, p, sizeof p);
    int32_t viewport[4] = {10, 20, 200, 100};
    double wx, wy, wz;
    ASSERT_TRUE(VXMatrix_Project(&mv, &proj, viewport, 0, 0, -5, &wx, &wy, &wz));
    // A point on the view axis lands in the middle of the viewport: 10 + 200 / 2 = 110 and 20 +
    // 100 / 2 = 70.
    EXPECT_NEAR(wx, 110, kTol);
    EXPECT_NEAR(wy, 70, kTol);
    EXPECT_GT(wz, 0);
    EXPECT_LT(wz, 1);
    ASSERT_TRUE(VXMatrix_Project(&mv, &proj, viewport, 1, 1, -2, &wx, &wy, &wz));
    // At z = -2, w is 2, so x = 1 becomes 0.5, then 0.75 of the width: 10 + 150 = 160.
    EXPECT_NEAR(wx, 10 + 200 * (0.5 / 2 + 0.5), kTol);
    // Behind the viewer: window z above 1, x and y negated.
    ASSERT_TRUE(VXMatrix_Project(&mv, &proj, viewport, 1, 1, 2, &wx, &wy, &wz));
    EXPECT_GT(wz, 1);
    // At z = 2, w is -2 and x = 1 becomes -0.5. That maps to 10 + 200 * 0.25 = 60, which is
    // returned as -60; y gives -45 in the same way.
    EXPECT_NEAR(wx, -(10 + 200 * (-0.5 * 0.5 + 0.5)), kTol);
    EXPECT_NEAR(wy, -(20 + 100 * (-0.5 * 0.5 + 0.5)), kTol);
    // In the eye plane (w = 0): nothing written.
    wx = 123;
    EXPECT_FALSE(VXMatrix_Project(&mv, &proj, viewport, 1, 1, 0, &wx, &wy, &wz));
    EXPECT_EQ(wx, 123);
}

TEST(VXQuaternion, AlgebraAndRotations) {
    VXQuaternion q, r, o;
    VXVector z = {0, 0, 1};
    VXQuaternion_SetFromRotationAxisAndAngle(&q, &z, 90);
    VXQuaternion_Divide(&q, &q, &o);
    expectNear(o, {0, 0, 0, 1});
    VXQuaternion big = {1, -2, 3, 4};
    // big is not of unit length, so division has to take the length into account for q / q to be
    // the identity.
    VXQuaternion_Divide(&big, &big, &o);
    expectNear(o, {0, 0, 0, 1});

    VXQuaternion two = {0, 0, 0, 2};
    // The inverse comes out at unit length: 2 gives 1, not 0.5.
    VXQuaternion_Inverse(&two, &o);
    expectNear(o, {0, 0, 0, 1});
    VXQuaternion_Conjugate(&big, &o);
    expectNear(o, {-1, 2, -3, 4});
    VXQuaternion_Clear(&o);
    expectNear(o, {0, 0, 0, 1});

    // a ⊗ b turns by b first, then by a.
    VXVector x = {1, 0, 0}, y = {0, 1, 0};
    VXQuaternion_SetFromRotationAxisAndAngle(&q, &x, 90);
    VXQuaternion_SetFromRotationAxisAndAngle(&r, &y, 90);
    VXQuaternion_Multiply(&q, &r, &o);
    VXVector v = {0.2, 0.7, -1};
    // The second operand acts first, the reverse of VXMatrix_MultiplyByMatrix, so the order has to
    // be swapped when moving between the two.
    expectNear(rotated(o, v), rotated(q, rotated(r, v)));
    // The line above still needed the old q, so the aliased product comes last.
    VXQuaternion_Multiply(&q, &r, &q);  // aliasing
    expectNear(q, o);

    VXQuaternion_Square(&o, &r);
    VXQuaternion oo;
    VXQuaternion_Multiply(&o, &o, &oo);
    expectNear(r, oo);
    EXPECT_NEAR(VXQuaternion_Dot(&big, &big), 30, kTol);
    VXQuaternion_Normalize(&big, &o);
    EXPECT_NEAR(VXQuaternion_Length(&o), 1, kTol);
    VXQuaternion zero = {0, 0, 0, 0};
    VXQuaternion_Normalize(&zero, &o);
    // A zero quaternion stays zero; it does not become the identity.
    expectNear(o, zero);
    VXQuaternion_Add(&big, &two, &o);
    expectNear(o, {1, -2, 3, 6});
    VXQuaternion_Substract(&big, &two, &o);
    expectNear(o, {1, -2, 3, 2});
}

TEST(VXQuaternion, MatrixAnglesAndAxisConversionsAgree) {
    VXQuaternion q;
    VXQuaternion_SetFromRotationAngles(&q, 30, 40, 50);
    VXMatrix m, expected;
    VXQuaternion_GetMatrix(&q, &m);
    VXMatrix_SetRotationFromAngles(&expected, 30, 40, 50);
    // Building from angles uses the same axis order in both forms, so z acts first.
    expectNear(m, expected);
    double ax, ay, az;
    VXQuaternion_GetRotationAngles(&q, &ax, &ay, &az);
    EXPECT_NEAR(ax, 30, kTol);
    EXPECT_NEAR(ay, 40, kTol);
    EXPECT_NEAR(az, 50, kTol);

    // SetFromMatrix through each branch: positive trace and each dominant diagonal element.
    struct Case {
        VXVector axis;
        double angle;
    } cases[] = {{{1, 2, 3}, 40}, {{1, 0.1, 0}, 170}, {{0.1, 1, 0}, 170}, {{0, 0.1, 1}, 175}, {{0, 0, 1}, 180}};
    for (const Case& c : cases) {
        VXMatrix_SetRotationFromAxisAndAngle(&m, &c.axis, c.angle);
        VXQuaternion_SetFromMatrix(&q, &m);
        VXMatrix back;
        VXQuaternion_GetMatrix(&q, &back);
        // Compares matrices, since the conversion may return q or -q and both give the same one.
        expectNear(back, m);
        EXPECT_NEAR(VXQuaternion_Length(&q), 1, kTol);
    }

    VXQuaternion id = {0, 0, 0, 1};
    VXVector axis;
    double angle = -1;
    VXQuaternion_GetRotationAxisAndAngle(&id, &axis, &angle);
    EXPECT_EQ(angle, 0);
    // No turn has no axis of its own, so x is reported in its place.
    expectNear(axis, {1, 0, 0});
    VXQuaternion_GetRotationAxisAndAngle(&id, nullptr, nullptr);
    VXQuaternion full = {0, 0, 0, -1};  // a whole turn: no NaN
    VXQuaternion_GetRotationAxisAndAngle(&full, &axis, &angle);
    // With w = -1 the half angle is 180 degrees, so the angle is 360 and not 0.
    EXPECT_NEAR(angle, 360, kTol);
    expectNear(axis, {1, 0, 0});

    VXVector a = {1, -1, 2};
    VXQuaternion_SetFromRotationAxisAndAngle(&q, &a, 60);
    VXQuaternion s;
    // The output comes before the factor: 60 degrees times 1.5 is 90 about the same axis.
    VXQuaternion_ScaleAngle(&q, &s, 1.5);
    VXQuaternion_GetRotationAxisAndAngle(&s, &axis, &angle);
    EXPECT_NEAR(angle, 90, kTol);
    VXVector zero = {0, 0, 0};
    VXQuaternion_SetFromRotationAxisAndAngle(&q, &zero, 60);
    // A zero axis gives the identity whatever the angle.
    expectNear(q, {0, 0, 0, 1});
}

TEST(VXQuaternion, LogAndExpAreInverses) {
    VXVector z = {0, 0, 1};
    VXQuaternion q, l, e;
    VXQuaternion_SetFromRotationAxisAndAngle(&q, &z, 90);
    VXQuaternion_Log(&q, &l);
    // The logarithm is the axis times half the angle in radians, with w = 0: 90 degrees gives pi /
    // 4.
    expectNear(l, {0, 0, kPi / 4, 0});
    struct Case {
        VXVector axis;
        // At 250 degrees the half angle passes 90, so w is negative and must come back with its
        // sign. At 0.0001 the sine is close to zero, where dividing by it is delicate.
        double angle;
    } cases[] = {{{1, 2, 3}, 10}, {{0, 1, 0}, 179}, {{-1, 0, 1}, 250}, {{3, 1, 0}, 0.0001}};
    for (const Case& c : cases) {
        VXQuaternion_SetFromRotationAxisAndAngle(&q, &c.axis, c.angle);
        VXQuaternion_Log(&q, &l);
        EXPECT_EQ(l.w, 0);
        VXQuaternion_Exp(&l, &e);
        expectNear(e, q);
    }
    VXQuaternion id = {0, 0, 0, 1};
    VXQuaternion_Log(&id, &l);
    expectNear(l, {0, 0, 0, 0});
    VXQuaternion_Exp(&l, &e);
    expectNear(e, id);

    // LogDifference is the logarithm of the rotation from a to b.
    VXQuaternion a, b, d, back;
    VXQuaternion_SetFromRotationAxisAndAngle(&a, &z, 30);
    VXQuaternion_SetFromRotationAxisAndAngle(&b, &z, 100);
    VXQuaternion_LogDifference(&a, &b, &d);
    // From 30 to 100 degrees is a turn of 70, and the logarithm holds half of it, 35 degrees.
    expectNear(d, {0, 0, 35 * kPi / 180, 0});
    VXQuaternion_Exp(&d, &e);
    // Multiplying a by the exponential of the difference leads back to b.
    VXQuaternion_Multiply(&a, &e, &back);
    expectNear(back, b);
}

TEST(VXQuaternion, SquareRootFollowsItsDefinition) {
    // With x = y = 0: r = |w|, g = 1/r, and the root is (0, sqrt((g z + 1)/2) sqrt(g), z, that same value).
    VXQuaternion q = {0, 0, 0.5, 2}, o;
    VXQuaternion_SquareRoot(&q, &o);
    // w = 2 gives g = 1 / 2, so y is sqrt(0.625) * sqrt(0.5), about 0.559. The result for w is the
    // same number, and z passes through unchanged.
    double g = 0.5, k = std::sqrt(g);
    EXPECT_NEAR(o.x, 0, kTol);
    EXPECT_NEAR(o.y, std::sqrt((g * 0.5 + 1) / 2) * k, kTol);
    EXPECT_EQ(o.z, 0.5);
    EXPECT_NEAR(o.w, o.y * 1.0, kTol);
}

TEST(VXQuaternion, InterpolationsStayOnTheShortArc) {
    VXVector z = {0, 0, 1};
    VXQuaternion a, b, o;
    VXQuaternion_SetFromRotationAxisAndAngle(&a, &z, 20);
    VXQuaternion_SetFromRotationAxisAndAngle(&b, &z, 100);
    VXQuaternion_SphericalLinearInterpolation(&a, &b, &o, 0);
    expectNear(o, a);
    VXQuaternion_SphericalLinearInterpolation(&a, &b, &o, 1);
    expectNear(o, b);
    VXQuaternion_SphericalLinearInterpolation(&a, &b, &o, 0.25);
    VXQuaternion expected;
    // A quarter of the way from 20 to 100 degrees is 20 + 0.25 * 80 = 40.
    VXQuaternion_SetFromRotationAxisAndAngle(&expected, &z, 40);
    expectNear(o, expected);
    // -b is the same rotation; the result stays near a.
    VXQuaternion nb = {-b.x, -b.y, -b.z, -b.w};
    VXQuaternion_SphericalLinearInterpolation(&a, &nb, &o, 1);
    // The end value is b, not the nb that was passed in: the sign is flipped to stay on the side
    // of a.
    expectNear(o, b);
    VXQuaternion_SphericalLinearInterpolation(&a, &a, &o, 0.5);  // the nearly equal branch
    expectNear(o, a);
    VXQuaternion scaled = {2 * a.x, 2 * a.y, 2 * a.z, 2 * a.w};
    VXQuaternion_SphericalLinearInterpolation(&scaled, &b, &o, 0);
    // Inputs are brought to unit length, so doubling a makes no difference.
    expectNear(o, a);

    VXQuaternion_LinearInterpolation(&a, &nb, &o, 0.5);
    // The result is brought back to unit length. At the midpoint, 60 degrees, symmetry makes the
    // linear blend agree with the spherical one; at other fractions the two would differ slightly.
    VXQuaternion_SetFromRotationAxisAndAngle(&expected, &z, 60);
    expectNear(o, expected);
    EXPECT_NEAR(VXQuaternion_Length(&o), 1, kTol);
}
