/*
 * Checks 4x4 matrices: products, inversion, decomposition, rotations, interpolation, views and
 * projections. Points are transformed as row vectors, with the translation in elements 12 to 14,
 * and much of the file pins that convention down by moving known points. Where several answers
 * describe the same matrix, as with Euler angles or quaternions, the matrix is rebuilt from the
 * parts and compared instead. Seeded random matrices serve as general input, and outputs are
 * preset where a failure must leave them alone.
 */
#include <cmath>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "engine/math/TVXMatrix4x4.h"
#include "engine/math/TVXQuaternion.h"
#include "engine/math/TVXVector.h"
#include "tests/engine/EngineTestSupport.h"

using vxtest::EngineLog;

namespace {

constexpr double kPi = std::numbers::pi;

// Takes the point by value and uses that copy as both input and output, so the caller's point does
// not change.
TVXVector3 apply(const TVXMatrix4x4& m, TVXVector3 p) {
    TVXVector3MultMatrix4x4(&p, &m, &p);
    return p;
}

void expectNear(const TVXVector3& a, const TVXVector3& b, double tolerance = 1e-12) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The trace names the element that differs, since the failed comparison alone would not give the
// index.
void expectNear(const TVXMatrix4x4& a, const TVXMatrix4x4& b, double tolerance = 1e-12) {
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

// The same seed gives the same matrix on each call, so failures can be repeated. All sixteen
// elements are random, so the result is in general not an affine transform.
TVXMatrix4x4 randomMatrix(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-2, 2);
    TVXMatrix4x4 m;
    for (double& v : m.m) v = d(rng);
    return m;
}

// Builds a matrix from translation, axis and angle, and scale. The angle is in radians and travels
// as the fourth component of the axis vector.
TVXMatrix4x4 affine(TVXVector3 t, TVXVector3 axis, double angle, TVXVector3 s) {
    TVXQuaternion q;
    const TVXVector4 aa = {axis.x, axis.y, axis.z, angle};
    TVXQuaternionMakeAxisAngle(&q, &aa);
    TVXMatrix4x4 m;
    TVXMatrix4x4MakeAffine(&m, &t, &q, &s);
    return m;
}

}  // namespace

TEST(Matrices, TheProductAppliesItsFirstOperandFirst) {
    TVXMatrix4x4 t, r, tr, rt;
    const TVXVector3 shift = {1, 0, 0};
    TVXMatrix4x4MakeTranslation(&t, &shift);
    TVXMatrix4x4MakeRotationZ(&r, kPi / 2);
    TVXMatrix4x4Mult(&t, &r, &tr);
    TVXMatrix4x4Mult(&r, &t, &rt);
    // Here the shift comes first: the origin goes to (1,0,0) and a quarter turn takes it to
    // (0,1,0). In the other order the rotation leaves the origin in place and only the shift moves
    // it.
    expectNear(apply(tr, {0, 0, 0}), {0, 1, 0});
    expectNear(apply(rt, {0, 0, 0}), {1, 0, 0});
    // out may be either operand.
    TVXMatrix4x4 a = randomMatrix(1), b = randomMatrix(2), expected, alias;
    TVXMatrix4x4Mult(&a, &b, &expected);
    alias = a;
    // Writing straight into the output would overwrite elements of the operand that are still
    // needed, so both aliasing cases are compared with a product into a separate matrix.
    TVXMatrix4x4Mult(&alias, &b, &alias);
    EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&alias, &expected));
    alias = b;
    TVXMatrix4x4Mult(&a, &alias, &alias);
    EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&alias, &expected));
    // The 3x3 product leaves the other seven elements alone.
    TVXMatrix4x4 out = randomMatrix(3), before = out;
    TVXMatrix4x4Mult3x3(&a, &b, &out);
    for (int i : {3, 7, 11, 12, 13, 14, 15}) EXPECT_EQ(out.m[i], before.m[i]);
    // Element 5 of the full product is a4*b1 + a5*b5 + a6*b9 + a7*b13. The 3x3 product lacks the
    // last term, so subtracting it gives the expected value.
    EXPECT_NEAR(out.m[5], expected.m[5] - a.m[7] * b.m[13], 1e-12);
}

TEST(Matrices, InversionFindsSingularMatricesWithoutTouchingTheOutput) {
    TVXMatrix4x4 identity, inverse;
    TVXMatrix4x4MakeIdentity(&identity);
    ASSERT_TRUE(TVXMatrix4x4Invert(&identity, &inverse));
    EXPECT_TRUE(TVXMatrix4x4IsIdentity(&inverse));
    TVXMatrix4x4 m = randomMatrix(7);
    ASSERT_TRUE(TVXMatrix4x4Invert(&m, &inverse));
    TVXMatrix4x4 product;
    TVXMatrix4x4Mult(&m, &inverse, &product);
    expectNear(product, identity, 1e-10);
    TVXMatrix4x4Invert(&m, &m);
    EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&m, &inverse)) << "in place";
    // A third group that is a multiple of the first.
    TVXMatrix4x4 singular = randomMatrix(8);
    // Linearly dependent groups make the determinant zero, though rounding may leave a tiny
    // remainder; inversion still has to report failure.
    for (int j = 0; j < 4; ++j) singular.m[8 + j] = 3 * singular.m[j];
    TVXMatrix4x4 untouched = randomMatrix(9), copy = untouched;
    EXPECT_FALSE(TVXMatrix4x4Invert(&singular, &untouched));
    // On failure the output must be as it was, so a caller can keep its old matrix without making
    // a copy.
    EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&untouched, &copy));
    TVXMatrix4x4 zero;
    TVXMatrix4x4MakeZero(&zero);
    EXPECT_FALSE(TVXMatrix4x4Invert(&zero, &untouched));
}

// Well-conditioned matrices (random, affine, scaled far up or down) and badly conditioned ones
// (nearly singular, a tiny pivot first, rows of very different sizes) all invert: the product
// with the inverse is the identity to what the conditioning allows.
TEST(Matrices, InversionHoldsFromWellToBadlyConditionedMatrices) {
    // The matrix is passed by value, so scaling changes only the returned copy. A factor of 1e6 or
    // 1e-6 changes a 4x4 determinant by 1e24 or 1e-24, so inversion cannot judge singularity by a
    // fixed determinant limit.
    auto scaled = [](TVXMatrix4x4 m, TVXFloat f) {
        for (TVXFloat& v : m.m) v *= f;
        return m;
    };
    // This local hides the helper function of the same name for the rest of the test.
    TVXMatrix4x4 affine;
    const TVXVector3 t{1, -2, 3};
    TVXMatrix4x4MakeTranslation(&affine, &t);
    TVXMatrix4x4 nearlySingular = randomMatrix(11);
    // The right side still reads the old value of the third group, so the result is three times
    // the first group plus a millionth of the original. That small part is all that keeps the
    // matrix invertible.
    for (int j = 0; j < 4; ++j) nearlySingular.m[8 + j] = 3 * nearlySingular.m[j] + 1e-6 * nearlySingular.m[8 + j];
    TVXMatrix4x4 tinyPivot = randomMatrix(12);
    // Eliminating with 1e-14 as the divisor would blow up rounding errors by a similar factor, so
    // a good result needs a larger pivot chosen first.
    tinyPivot.m[0] = 1e-14;
    TVXMatrix4x4 uneven = randomMatrix(13);
    for (int j = 0; j < 4; ++j) uneven.m[4 + j] *= 1e8;
    // The tolerance belongs to the case: the worse the conditioning, the more digits the inverse
    // loses.
    const struct {
        const char* name;
        TVXMatrix4x4 m;
        double tolerance;
    } cases[] = {
        {"random", randomMatrix(10), 1e-12},
        {"affine", affine, 1e-14},
        {"scaled up", scaled(randomMatrix(14), 1e6), 1e-12},
        {"scaled down", scaled(randomMatrix(15), 1e-6), 1e-12},
        {"nearly singular", nearlySingular, 1e-8},
        {"a tiny first pivot", tinyPivot, 1e-10},
        {"rows of uneven size", uneven, 1e-6},
    };
    TVXMatrix4x4 identity;
    TVXMatrix4x4MakeIdentity(&identity);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TVXMatrix4x4 inverse, product;
        ASSERT_TRUE(TVXMatrix4x4Invert(&k.m, &inverse));
        // The inverse is the left operand here, whereas the test above has it on the right.
        TVXMatrix4x4Mult(&inverse, &k.m, &product);
        expectNear(product, identity, k.tolerance);
    }
}

TEST(Matrices, DecompositionGivesBackTheParts) {
    // The expected parts are given directly, but the rotation is checked only through the rebuilt
    // matrix, because q and -q stand for the same rotation.
    struct Case {
        const char* name;
        TVXVector3 translation, axis;
        double angle;
        TVXVector3 scale;
    } cases[] = {
        {"rotation about Y", {1, 2, 3}, {0, 1, 0}, 0.5, {2, 2, 2}},
        {"uneven scale", {-4, 0, 9}, {1, 1, 0}, 2.0, {0.5, 3, 1}},
        {"no rotation", {0, 0, 1}, {0, 0, 1}, 0, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        TVXMatrix4x4 m = affine(c.translation, c.axis, c.angle, c.scale);
        TVXVector3 t, s;
        TVXQuaternion q;
        ASSERT_TRUE(TVXMatrix4x4GetAffineTransforms(&m, &t, &q, &s)) << c.name;
        expectNear(t, c.translation);
        expectNear(s, c.scale, 1e-12);
        TVXMatrix4x4 rebuilt;
        TVXMatrix4x4MakeAffine(&rebuilt, &t, &q, &s);
        expectNear(rebuilt, m, 1e-12);
        TVXVector3 onlyT;
        EXPECT_TRUE(TVXMatrix4x4GetAffineTransforms(&m, &onlyT, nullptr, nullptr)) << "outputs may be null";
    }
    // A w of 2 halves translation and scale.
    TVXMatrix4x4 m = affine({2, 4, 6}, {0, 0, 1}, 0, {2, 2, 2});
    // Doubling all sixteen elements sets element 15 to 2 and the translation to (4,8,12). Dividing
    // by that w must give (2,4,6) again, and the scale 4 / 2 = 2.
    for (double& v : m.m) v *= 2;
    TVXVector3 t, s;
    ASSERT_TRUE(TVXMatrix4x4GetAffineTransforms(&m, &t, nullptr, &s));
    expectNear(t, {2, 4, 6});
    expectNear(s, {2, 2, 2});
    // A projective part is dropped.
    m = affine({1, 0, 0}, {0, 0, 1}, 0, {1, 1, 1});
    m.m[3] = 0.5;
    ASSERT_TRUE(TVXMatrix4x4GetAffineTransforms(&m, &t, nullptr, &s));
    expectNear(t, {1, 0, 0});
}

TEST(Matrices, DecompositionOfMirroredMatricesNegatesTheScale) {
    // An odd number of negative factors mirrors the matrix. The sign cannot be traced back to one
    // axis, so all three scales come back negative and the rotation makes up for it: (-1,1,1)
    // equals (-1,-1,-1) combined with a half turn about X.
    for (TVXVector3 scale : {TVXVector3{-1, 1, 1}, TVXVector3{1, -2, 3}, TVXVector3{2, 2, -0.5}}) {
        TVXMatrix4x4 m = affine({1, 2, 3}, {0, 1, 0}, 0.5, scale);
        ASSERT_LT(TVXMatrix4x4Dot(&m), 0);
        TVXVector3 t, s;
        TVXQuaternion q;
        ASSERT_TRUE(TVXMatrix4x4GetAffineTransforms(&m, &t, &q, &s));
        EXPECT_LT(s.x, 0);
        EXPECT_LT(s.y, 0);
        EXPECT_LT(s.z, 0);
        EXPECT_NEAR(std::fabs(s.x), std::fabs(scale.x), 1e-12);
        TVXMatrix4x4 rebuilt;
        TVXMatrix4x4MakeAffine(&rebuilt, &t, &q, &s);
        expectNear(rebuilt, m, 1e-12);
    }
    TVXMatrix4x4 m = affine({1, 2, 3}, {0, 1, 0}, 0.5, {1, 1, 1});
    // Decomposition divides by element 15, so a zero there has to fail.
    m.m[15] = 0;
    TVXVector3 t = {7, 7, 7};
    EXPECT_FALSE(TVXMatrix4x4GetAffineTransforms(&m, &t, nullptr, nullptr));
    EXPECT_EQ(t.x, 7.0) << "a failed decomposition writes nothing";
    // A zero scale on one axis flattens the matrix, and the rotation can no longer be recovered
    // from it.
    m = affine({1, 2, 3}, {0, 1, 0}, 0.5, {1, 0, 1});
    EXPECT_FALSE(TVXMatrix4x4GetAffineTransforms(&m, &t, nullptr, nullptr));
}

TEST(Matrices, EulerAnglesRoundTripAtThePolesAndBeyond) {
    // The first two cases sit at the poles, where Y is ±π/2 and X and Z turn about the same axis,
    // so the angles themselves need not come back.
    const TVXVector3 cases[] = {
        {0.4, kPi / 2, 0.3}, {0.4, -kPi / 2, 0.3}, {2.5, 0.3, 2.8}, {0.1, 0.2, 0.3}, {-3, 1.2, -0.4},
    };
    for (const TVXVector3& angles : cases) {
        TVXMatrix4x4 m, rebuilt;
        TVXMatrix4x4MakeEulerRotation(&m, &angles);
        TVXVector3 back;
        TVXMatrix4x4Euler(&m, &back);
        TVXMatrix4x4MakeEulerRotation(&rebuilt, &back);
        expectNear(rebuilt, m, 1e-9);
    }
    // (2.5, 0.3, 2.8) comes back as the other angles of the same matrix, with Y beyond π/2.
    TVXMatrix4x4 m;
    // The angles (2.5 - π, π - 0.3, 2.8 - π) give the same matrix, and their Y of about 2.84 is
    // beyond π/2.
    const TVXVector3 wide = {2.5, 0.3, 2.8};
    TVXMatrix4x4MakeEulerRotation(&m, &wide);
    TVXVector3 back;
    TVXMatrix4x4Euler(&m, &back);
    EXPECT_GT(std::fabs(back.y), kPi / 2);
    // Exactly at a pole the Z angle is 0.
    TVXMatrix4x4 pole = {{0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}};
    TVXMatrix4x4Euler(&pole, &back);
    EXPECT_EQ(back.z, 0.0);
    EXPECT_EQ(back.y, -kPi / 2);
    // X first, then Y, then Z.
    const TVXVector3 quarterZ = {0, 0, kPi / 2};
    TVXMatrix4x4MakeEulerRotation(&m, &quarterZ);
    expectNear(apply(m, {1, 0, 0}), {0, 1, 0});
    // X first takes (0,1,0) to (0,0,1), which the Z turn leaves alone. In the reverse order the
    // point would end at (-1,0,0).
    const TVXVector3 xThenZ = {kPi / 2, 0, kPi / 2};
    TVXMatrix4x4MakeEulerRotation(&m, &xThenZ);
    expectNear(apply(m, {0, 1, 0}), {0, 0, 1});
}

TEST(Matrices, AxisAngleRotationTurnsTheOtherWayFromTheQuaternion) {
    TVXMatrix4x4 m, q;
    const TVXVector3 axis = {0, 0, 1};
    TVXMatrix4x4MakeAxisAngleRotation(&m, &axis, kPi / 2);
    expectNear(apply(m, {1, 0, 0}), {0, -1, 0});
    TVXQuaternion quaternion;
    const TVXVector4 aa = {0, 0, 1, kPi / 2};
    TVXQuaternionMakeAxisAngle(&quaternion, &aa);
    TVXQuaternionGetMatrix4x4(&quaternion, &q);
    expectNear(apply(q, {1, 0, 0}), {0, 1, 0});
    TVXMatrix4x4 transposed;
    TVXMatrix4x4Transpose(&q, &transposed);
    // The two builders turn in opposite directions for the same axis and angle, so one matrix is
    // the transpose of the other. Swapping one for the other would reverse a rotation.
    expectNear(transposed, m);
    const TVXVector3 zero = {0, 0, 0};
    // A zero axis has no direction to turn about, and the result is the identity whatever the
    // angle.
    TVXMatrix4x4MakeAxisAngleRotation(&m, &zero, 1);
    EXPECT_TRUE(TVXMatrix4x4IsIdentity(&m));
}

TEST(Matrices, InterpolationSlerpsRotationsAndLerpsTheRest) {
    TVXMatrix4x4 identity, shifted, out;
    TVXMatrix4x4MakeIdentity(&identity);
    const TVXVector3 two = {2, 0, 0};
    TVXMatrix4x4MakeTranslation(&shifted, &two);
    TVXMatrix4x4Interpolate(&identity, &shifted, &out, 0.5);
    expectNear(apply(out, {0, 0, 0}), {1, 0, 0});
    TVXMatrix4x4 turned = affine({0, 0, 0}, {0, 0, 1}, kPi / 2, {3, 3, 3});
    TVXMatrix4x4Interpolate(&identity, &turned, &out, 0.5);
    // Halfway, the scale is (1 + 3) / 2 = 2 and the angle is half of π/2, so (1,0,0) lands at
    // distance 2 under 45 degrees. Blending the elements directly would shorten it.
    expectNear(apply(out, {1, 0, 0}), {2 * std::cos(kPi / 4), 2 * std::sin(kPi / 4), 0});
    TVXMatrix4x4 a = randomMatrix(4), b = randomMatrix(5);
    // Random matrices have a projective part that decomposition drops, so the ends at 0 and 1 must
    // hand back the inputs themselves and not a rebuilt matrix.
    TVXMatrix4x4Interpolate(&a, &b, &out, 0);
    EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&out, &a));
    TVXMatrix4x4Interpolate(&a, &b, &out, 1);
    EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&out, &b));
    TVXMatrix4x4 singular;
    TVXMatrix4x4MakeZero(&singular);
    TVXMatrix4x4Interpolate(&a, &singular, &out, 0.5);
    EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&out, &a)) << "a copy of a when a part does not decompose";
}

TEST(Matrices, LookAtMovesTheEyeToTheOriginFacingDownZ) {
    TVXMatrix4x4 view;
    const TVXVector3 eye = {0, 0, 5}, target = {0, 0, 0}, up = {0, 1, 0};
    TVXMatrix4x4MakeLookAt(&view, &eye, &target, &up);
    expectNear(apply(view, eye), {0, 0, 0});
    // The target is 5 in front of the eye, and the view looks down the negative Z axis, so it
    // appears at z = -5.
    expectNear(apply(view, target), {0, 0, -5});
    expectNear(apply(view, {1, 0, 5}), {1, 0, 0});
    expectNear(apply(view, {0, 1, 5}), {0, 1, 0});
    // From the side: the eye on +X looks towards −X.
    const TVXVector3 side = {3, 0, 0};
    TVXMatrix4x4MakeLookAt(&view, &side, &target, &up);
    expectNear(apply(view, target), {0, 0, -3});
    expectNear(apply(view, {3, 0, -1}), {1, 0, 0});  // its right is −Z
    // An up vector not perpendicular to the view scales X, as specified; the orthonormal form does not.
    const TVXVector3 tilted = {0, 1, 1};
    TVXMatrix4x4MakeLookAt(&view, &eye, &target, &tilted);
    // The image's X coordinate is built from elements 0, 4 and 8, so these three form the view's X
    // axis. The angle between the up vector and the view is 45 degrees, and the cross product
    // shrinks to sin 45° = √0.5.
    TVXVector3 xImage = {view.m[0], view.m[4], view.m[8]};
    EXPECT_NEAR(TVXVector3Length(&xImage), std::sqrt(0.5), 1e-12);
    ASSERT_TRUE(TVXMatrix4x4MakeOrthonormalLookAt(&view, &eye, &target, &tilted));
    xImage = {view.m[0], view.m[4], view.m[8]};
    EXPECT_NEAR(TVXVector3Length(&xImage), 1, 1e-12);
    EXPECT_NEAR(TVXMatrix4x4Dot(&view), 1, 1e-12);
    expectNear(apply(view, target), {0, 0, -5});
    // An up vector along the view: a basis is still found.
    const TVXVector3 alongView = {0, 0, -2};
    // The cross product of view and up is zero here, so another up direction has to be used to get
    // a basis.
    ASSERT_TRUE(TVXMatrix4x4MakeOrthonormalLookAt(&view, &eye, &target, &alongView));
    EXPECT_NEAR(TVXMatrix4x4Dot(&view), 1, 1e-12);
    expectNear(apply(view, target), {0, 0, -5});
    TVXMatrix4x4 untouched = view;
    // With the eye at the target there is no view direction, so the call fails and leaves the
    // output alone.
    EXPECT_FALSE(TVXMatrix4x4MakeOrthonormalLookAt(&view, &eye, &eye, &up));
    EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&view, &untouched));
}

TEST(Matrices, ProjectionsWriteTheirNumbersAndReportBadInput) {
    // The fields of view are in degrees. The lines are the exact messages expected, in order, and
    // an empty list means none may appear.
    struct Case {
        double fovX, fovY, zNear, zFar;
        double m0, m5, m10, m14;
        std::vector<std::string> lines;
    } cases[] = {
        {0, 60, 1, 100, 1 / std::tan(kPi / 6), 1 / std::tan(kPi / 6), -101.0 / 99, -200.0 / 99, {}},
        {90, 60, 1, 10, 1, 1 / std::tan(kPi / 6), -11.0 / 9, -20.0 / 9, {}},
        {0,
         0,
         1,
         10,
         1 / 0.5578517393521941,
         1 / 0.5578517393521941,
         -11.0 / 9,
         -20.0 / 9,
         {"Kemova: error, TVXMatrix4x4MakePerspective : bad fov Y",
          "Kemova: error, TVXMatrix4x4MakePerspective : bad fov X"}},
        {45,
         45,
         2,
         2,
         1 / std::tan(kPi / 8),
         1 / std::tan(kPi / 8),
         4,
         8,
         {"Kemova: error, TVXMatrix4x4MakePerspective : bad znear / zfar"}},
    };
    for (const Case& c : cases) {
        // A new log for each case keeps the messages of one projection out of the comparison for
        // the next.
        EngineLog log;
        TVXMatrix4x4 m;
        TVXMatrix4x4MakePerspective(&m, c.fovX, c.fovY, c.zNear, c.zFar);
        EXPECT_NEAR(m.m[0], c.m0, 1e-12);
        EXPECT_NEAR(m.m[5], c.m5, 1e-12);
        EXPECT_NEAR(m.m[10], c.m10, 1e-12);
        EXPECT_NEAR(m.m[14], c.m14, 1e-12);
        EXPECT_EQ(m.m[11], -1.0);
        EXPECT_EQ(m.m[15], 0.0);
        EXPECT_EQ(log.lines(), c.lines);
    }
    TVXMatrix4x4 ortho;
    ASSERT_TRUE(TVXMatrix4x4MakeOrtho(&ortho, -2, 2, -1, 1, 0, 10));
    // The far plane lies at z = -10 and maps to 1, the near plane at 0 maps to -1. Equal left and
    // right bounds below would divide by zero, so they are refused and the output is kept.
    expectNear(apply(ortho, {2, 1, -10}), {1, 1, 1});
    expectNear(apply(ortho, {-2, -1, 0}), {-1, -1, -1});
    EngineLog log;
    TVXMatrix4x4 untouched = ortho;
    EXPECT_FALSE(TVXMatrix4x4MakeOrtho(&ortho, 1, 1, -1, 1, 0, 10));
    EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&ortho, &untouched));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Kemova: error, TVXMatrix4x4MakeOrtho - bad projection info"});
}

TEST(Matrices, RowScalingAndTheRestOfTheMechanics) {
    // Four groups of three numbers, each followed by a fourth element that the scaling functions
    // leave alone.
    TVXMatrix4x4 m = {{2, 0, 0, 5, 0, 3, 0, 6, 0, 0, 4, 7, 1, 1, 1, 8}}, out;
    ASSERT_TRUE(TVXMatrix4x4InvertScale(&m, &out));
    // A group is divided by its squared length: 2 / 4 = 0.5 for the first and 1 / 3 for the last,
    // (1,1,1).
    EXPECT_EQ(out.m[0], 0.5);
    EXPECT_EQ(out.m[3], 5.0);
    EXPECT_NEAR(out.m[12], 1.0 / 3, 1e-15);
    TVXMatrix4x4 zeroGroup = m;
    zeroGroup.m[4] = zeroGroup.m[5] = zeroGroup.m[6] = 0;
    TVXMatrix4x4 partial;
    TVXMatrix4x4MakeZero(&partial);
    EXPECT_FALSE(TVXMatrix4x4InvertScale(&zeroGroup, &partial));
    EXPECT_EQ(partial.m[0], 0.5) << "the groups done stay written";
    EXPECT_EQ(partial.m[8], 0.0);
    TVXMatrix4x4Normalize(&zeroGroup, &out);
    EXPECT_EQ(out.m[0], 1.0);
    // A group of length zero cannot be normalized and stays zero instead of becoming NaN.
    EXPECT_EQ(out.m[5], 0.0);
    EXPECT_EQ(out.m[7], 6.0);
    TVXMatrix4x4 t = m;
    const TVXVector3 shift = {1, 2, 3};
    // The shift is added to elements 12 to 14 as it is, without passing through the 3x3 part:
    // (1,1,1) + (1,2,3) = (2,3,4).
    TVXMatrix4x4Translate(&t, &shift);
    TVXVector3 translation;
    TVXMatrix4x4GetTranslation(&t, &translation);
    expectNear(translation, {2, 3, 4});
    TVXMatrix4x4Reset4thColumn(&t);
    EXPECT_EQ(t.m[3], 0.0);
    EXPECT_EQ(t.m[15], 1.0);
    // Both functions use only the upper 3x3 part, where 2 * 3 * 4 = 24; the length on the next
    // lines takes in all sixteen elements.
    EXPECT_EQ(TVXMatrix4x4Dot(&m), 24.0);
    EXPECT_EQ(TVXMatrix4x4Determinant3x3(&m), 24.0f);
    EXPECT_EQ(TVXMatrix4x4Length(&m), std::sqrt(4 + 25 + 9 + 36 + 16 + 49 + 3 + 64.0));
    TVXVector3 v = {1, 1, 1}, r;
    TVXMatrix4x4MultVector3(&m, &v, &r);
    expectNear(r, {3, 4, 5});  // the transposed part plus the translation
    TVXMatrix4x4MakeIdentity3x3(&t);
    EXPECT_EQ(t.m[12], 2.0) << "the translation is left";
    EXPECT_EQ(t.m[0], 1.0);
    // The list must carry all sixteen values for the round trip to match. A list of one element is
    // rejected, and a null matrix gives a null value.
    KsValue list = TVXMatrix4x4CopyPropertyList(&m);
    TVXMatrix4x4 back;
    ASSERT_TRUE(TVXMatrix4x4InitWithPropertyList(&back, &list));
    EXPECT_TRUE(TVXMatrix4x4IsEqualToMatrix4x4(&back, &m));
    KsValue shortList(KsArray{KsValue(1)});
    EXPECT_FALSE(TVXMatrix4x4InitWithPropertyList(&back, &shortList));
    EXPECT_TRUE(TVXMatrix4x4CopyPropertyList(nullptr).isNull());
}
