/*
 * Does 3D arithmetic on double-precision vectors, 4x4 matrices and quaternions, which callers own
 * and pass by pointer. Matrices are stored column by column, element (row, col) at m[4 * col +
 * row], with the translation in m[12] to m[14], and they multiply column vectors. Angles enter and
 * leave in degrees, while quaternion Exp and Log work in radians. Rotations move between forms
 * through shared routes: two-vector rotations become an axis and angle first, a matrix's axis and
 * angle are read through a quaternion, and a quaternion's three angles through a matrix. The
 * functions share only constants, so calls need no set order.
 */
#include "graph/VXMath.h"

#include <cmath>
#include <cstring>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;
// One tolerance serves several quantities: cosines close to 1, a cosine close to 0, and a small
// angle in radians. Changing it moves all of those thresholds at once.
constexpr double kEpsilon = 1e-6;

// The identity is its own transpose, so this table reads the same by rows or by columns.
const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Takes row then column, as in written formulas, and hides the column-major index: (2, 1) reads
// m[6].
inline double at(const VXMatrix* m, int row, int col) { return m->m[4 * col + row]; }

// An axis perpendicular to `v` (not normalised): v crossed with the basis axis least aligned with it.
VXVector perpendicular(const VXVector& v) {
    // The smallest component marks the basis axis furthest from v, which keeps the cross product
    // away from zero for a non-zero v. For (0, 0, 5) the tie between x and y goes to x, and the
    // result is (0, 5, 0).
    double ax = std::fabs(v.x), ay = std::fabs(v.y), az = std::fabs(v.z);
    VXVector e = {0, 0, 0};
    if (ax <= ay && ax <= az)
        e.x = 1;
    else if (ay <= az)
        e.y = 1;
    else
        e.z = 1;
    VXVector out;
    VXVector_CrossProduct(&v, &e, &out);
    return out;
}

// The axis and angle (degrees) of the rotation turning `from` onto `to`; false for the identity.
bool rotationBetween(const VXVector* from, const VXVector* to, VXVector* axis, double* angle) {
    double la = VXVector_Length(from), lb = VXVector_Length(to);
    // On false the axis and angle stay unwritten, so callers must test the result before using
    // them. A zero-length vector has no direction and counts as no rotation.
    if (la == 0 || lb == 0) return false;
    double c = VXVector_DotProduct(from, to) / (la * lb);
    // Near c = 1 or c = -1 the cross product shrinks towards zero and gives no dependable axis.
    // With the tolerance of 1e-6, vectors less than about 0.08 degrees apart count as parallel.
    // Opposite vectors get a half turn about any perpendicular axis. What passes this test also
    // lies inside the domain of acos.
    if (std::fabs(std::fabs(c) - 1.0) <= kEpsilon) {
        if (c > 0) return false;
        *axis = perpendicular(*from);
        *angle = 180.0;
        return true;
    }
    // The axis keeps the length of the cross product; both functions that receive it divide by
    // that length themselves.
    VXVector_CrossProduct(from, to, axis);
    *angle = std::acos(c) * kRadToDeg;
    return true;
}

// Rounding can push a sine or cosine slightly past 1, where asin and acos would return NaN.
double clampUnit(double v) { return v > 1 ? 1 : (v < -1 ? -1 : v); }

}  // namespace

// ---- Vectors ----

VXVector* VXVector_Make(VXVector* out, double x, double y, double z) {
    out->x = x;
    out->y = y;
    out->z = z;
    return out;
}

// Exact comparison without tolerance: 0 equals -0, and a NaN component makes the vectors unequal.
bool VXVector_EqualsVector(const VXVector* a, const VXVector* b) {
    return a->x == b->x && a->y == b->y && a->z == b->z;
}

void VXVector_Add(const VXVector* a, const VXVector* b, VXVector* out) {
    *out = {a->x + b->x, a->y + b->y, a->z + b->z};
}

void VXVector_Substract(const VXVector* a, const VXVector* b, VXVector* out) {
    *out = {a->x - b->x, a->y - b->y, a->z - b->z};
}

void VXVector_Scale(const VXVector* v, VXVector* out, double factor) {
    *out = {v->x * factor, v->y * factor, v->z * factor};
}

double VXVector_Length(const VXVector* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }

// A zero vector stays zero instead of turning into NaN through 0 / 0. The result is built before
// it is assigned, so out may be v.
void VXVector_Normalize(const VXVector* v, VXVector* out) {
    double l = VXVector_Length(v);
    if (l == 0) {
        *out = {0, 0, 0};
        return;
    }
    *out = {v->x / l, v->y / l, v->z / l};
}

double VXVector_DotProduct(const VXVector* a, const VXVector* b) { return a->x * b->x + a->y * b->y + a->z * b->z; }

// Right-handed: x cross y gives z, and swapping a and b flips the sign. All three components are
// computed before out is assigned, so out may be one of the inputs.
void VXVector_CrossProduct(const VXVector* a, const VXVector* b, VXVector* out) {
    *out = {a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
}

// t = 0 gives a and t = 1 gives b; t is not clamped, so values outside that range extrapolate
// along the line.
void VXVector_LinearInterpolation(const VXVector* a, const VXVector* b, VXVector* out, double t) {
    double s = 1 - t;
    *out = {s * a->x + t * b->x, s * a->y + t * b->y, s * a->z + t * b->z};
}

// ---- Matrix construction ----

void VXMatrix_Clear(VXMatrix* matrix) { memcpy(matrix->m, kIdentity, sizeof kIdentity); }

void VXMatrix_SetIdentity(VXMatrix* matrix) { memcpy(matrix->m, kIdentity, sizeof kIdentity); }

void VXMatrix_Copy(const VXMatrix* source, VXMatrix* destination) {
    // memcpy must not be given overlapping memory, so copying a matrix onto itself is skipped.
    if (source != destination) memcpy(destination->m, source->m, sizeof source->m);
}

// Exact test, so a matrix that reached identity only up to rounding answers false, as does null.
bool VXMatrix_IsIdentity(const VXMatrix* matrix) {
    if (!matrix) return false;
    for (int i = 0; i < 16; ++i)
        if (!(matrix->m[i] == kIdentity[i])) return false;
    return true;
}

// Null equals nothing here, not even another null.
bool VXMatrix_EqualsMatrix(const VXMatrix* a, const VXMatrix* b) {
    if (!a || !b) return false;
    for (int i = 0; i < 16; ++i)
        if (!(a->m[i] == b->m[i])) return false;
    return true;
}

void VXMatrix_SetTranslation(VXMatrix* matrix, double x, double y, double z) {
    // The reset comes first because it overwrites all 16 elements; the same holds in the scale and
    // axis rotation setters below.
    VXMatrix_SetIdentity(matrix);
    matrix->m[12] = x;
    matrix->m[13] = y;
    matrix->m[14] = z;
}

void VXMatrix_SetScaleUniform(VXMatrix* matrix, double factor) { VXMatrix_SetScale(matrix, factor, factor, factor); }

void VXMatrix_SetScale(VXMatrix* matrix, double x, double y, double z) {
    VXMatrix_SetIdentity(matrix);
    matrix->m[0] = x;
    matrix->m[5] = y;
    matrix->m[10] = z;
}

// A positive angle turns +y towards +z: at 90 degrees the second column becomes (0, 1) in y and z,
// up to rounding.
void VXMatrix_SetRotationAroundAxisX(VXMatrix* matrix, double angle) {
    double a = angle * kDegToRad, c = std::cos(a), s = std::sin(a);
    VXMatrix_SetIdentity(matrix);
    matrix->m[5] = c;
    matrix->m[6] = s;
    matrix->m[9] = -s;
    matrix->m[10] = c;
}

// The signs are mirrored compared with the X and Z versions because a positive turn about y takes
// +z towards +x.
void VXMatrix_SetRotationAroundAxisY(VXMatrix* matrix, double angle) {
    double a = angle * kDegToRad, c = std::cos(a), s = std::sin(a);
    VXMatrix_SetIdentity(matrix);
    matrix->m[0] = c;
    matrix->m[2] = -s;
    matrix->m[8] = s;
    matrix->m[10] = c;
}

// A positive angle turns +x towards +y.
void VXMatrix_SetRotationAroundAxisZ(VXMatrix* matrix, double angle) {
    double a = angle * kDegToRad, c = std::cos(a), s = std::sin(a);
    VXMatrix_SetIdentity(matrix);
    matrix->m[0] = c;
    matrix->m[1] = s;
    matrix->m[4] = -s;
    matrix->m[5] = c;
}

// Writes the product Rx * Ry * Rz in closed form. With column vectors the z rotation therefore
// acts first, then y, then x. VXMatrix_GetRotationAngles and VXQuaternion_SetFromRotationAngles
// rely on this same order, so the three must change together.
void VXMatrix_SetRotationFromAngles(VXMatrix* matrix, double x, double y, double z) {
    // These are the cosine and sine of a zero angle, which spare the trigonometric calls for axes
    // that do not turn.
    double cx = 1, sx = 0, cy = 1, sy = 0, cz = 1, sz = 0;
    if (x != 0) {
        cx = std::cos(x * kDegToRad);
        sx = std::sin(x * kDegToRad);
    }
    if (y != 0) {
        cy = std::cos(y * kDegToRad);
        sy = std::sin(y * kDegToRad);
    }
    if (z != 0) {
        cz = std::cos(z * kDegToRad);
        sz = std::sin(z * kDegToRad);
    }
    double* m = matrix->m;
    m[0] = cy * cz;
    m[1] = cx * sz + sx * sy * cz;
    m[2] = sx * sz - cx * sy * cz;
    m[3] = 0;
    m[4] = -cy * sz;
    m[5] = cx * cz - sx * sy * sz;
    m[6] = sx * cz + cx * sy * sz;
    m[7] = 0;
    m[8] = sy;
    m[9] = -sx * cy;
    m[10] = cx * cy;
    m[11] = 0;
    m[12] = m[13] = m[14] = 0;
    m[15] = 1;
}

void VXGLMakeTransformationMatrix(VXMatrix* matrix, double angleX, double angleY, double angleZ, double translationX,
                                  double translationY, double translationZ) {
    if (angleX == 0 && angleY == 0 && angleZ == 0)
        VXMatrix_SetIdentity(matrix);
    else
        VXMatrix_SetRotationFromAngles(matrix, angleX, angleY, angleZ);
    // Written last because both branches above clear these elements. The translation is applied
    // after the rotation and is not itself rotated.
    matrix->m[12] = translationX;
    matrix->m[13] = translationY;
    matrix->m[14] = translationZ;
}

// Rodrigues' formula, with the axis normalised here so that callers may pass one of any length.
void VXMatrix_SetRotationFromAxisAndAngle(VXMatrix* matrix, const VXVector* axis, double angle) {
    double l = VXVector_Length(axis);
    // Written as a negated comparison so that a NaN length is caught along with zero. An axis
    // without a usable length gives the identity.
    if (!(l > 0) || !std::isfinite(l)) {
        VXMatrix_SetIdentity(matrix);
        return;
    }
    double x = axis->x / l, y = axis->y / l, z = axis->z / l;
    double a = angle * kDegToRad, c = std::cos(a), s = std::sin(a), k = 1 - c;
    double* m = matrix->m;
    m[0] = c + x * x * k;
    m[1] = x * y * k + z * s;
    m[2] = x * z * k - y * s;
    m[3] = 0;
    m[4] = x * y * k - z * s;
    m[5] = c + y * y * k;
    m[6] = y * z * k + x * s;
    m[7] = 0;
    m[8] = x * z * k + y * s;
    m[9] = y * z * k - x * s;
    m[10] = c + z * z * k;
    m[11] = 0;
    m[12] = m[13] = m[14] = 0;
    m[15] = 1;
}

void VXMatrix_SetRotationFromVectors(VXMatrix* matrix, const VXVector* from, const VXVector* to) {
    VXVector axis;
    double angle;
    if (!rotationBetween(from, to, &axis, &angle))
        VXMatrix_SetIdentity(matrix);
    else
        VXMatrix_SetRotationFromAxisAndAngle(matrix, &axis, angle);
}

// ---- Matrix queries ----

void VXMatrix_GetRotationAngles(const VXMatrix* matrix, double* x, double* y, double* z) {
    const double* m = matrix->m;
    // Element 8 is the sine of the y angle alone, so y comes out between -90 and 90 degrees and
    // its cosine is not negative.
    double ay = std::asin(clampUnit(m[8]));
    double c = std::cos(ay), ax, az;
    // With the cosine non-zero, elements 9 and 10 carry only the x angle and elements 4 and 0 only
    // the z angle, each scaled by that cosine.
    if (std::fabs(c) > kEpsilon) {
        ax = std::atan2(-m[9] / c, m[10] / c);
        az = std::atan2(-m[4] / c, m[0] / c);
    } else {
        // At y = 90 or -90 degrees the x and z rotations share an axis and only their combination
        // can be recovered, so x is set to 0 and z takes it all. Angles of 30, 90 and 20 come back
        // as 0, 90 and 50, which describe the same rotation.
        ax = 0;
        az = std::atan2(m[1], m[5]);
    }
    if (x) *x = ax * kRadToDeg;
    if (y) *y = ay * kRadToDeg;
    if (z) *z = az * kRadToDeg;
}

// Going through the quaternion keeps half turns well defined, where the matrix's antisymmetric
// part vanishes and would give no axis.
void VXMatrix_GetRotationAxisAndAngle(const VXMatrix* matrix, VXVector* axis, double* angle) {
    VXQuaternion q;
    VXQuaternion_SetFromMatrix(&q, matrix);
    VXQuaternion_GetRotationAxisAndAngle(&q, axis, angle);
}

void VXMatrix_GetVectorX(const VXMatrix* matrix, VXVector* out) { *out = {matrix->m[0], matrix->m[1], matrix->m[2]}; }

void VXMatrix_GetVectorY(const VXMatrix* matrix, VXVector* out) { *out = {matrix->m[4], matrix->m[5], matrix->m[6]}; }

void VXMatrix_GetVectorZ(const VXMatrix* matrix, VXVector* out) { *out = {matrix->m[8], matrix->m[9], matrix->m[10]}; }

void VXMatrix_GetVectorW(const VXMatrix* matrix, VXVector* out) {
    *out = {matrix->m[12], matrix->m[13], matrix->m[14]};
}

namespace {

// The 2x2 minors of the first two columns (s) and of the last two (c): the determinant's Laplace
// expansion and the inverse's adjugate are both made of them.
struct Minors {
    // The index stands for a pair of rows: 0 for rows 0 and 1, then 0 and 2, 0 and 3, 1 and 2, 1
    // and 3, 2 and 3. So s and c indices that sum to 5 cover complementary rows, which is how the
    // determinant pairs them. VXMatrix_Invert binds these fields by position, so their order
    // matters.
    double s0, s1, s2, s3, s4, s5;
    double c0, c1, c2, c3, c4, c5;

    explicit Minors(const double* m)
        : s0(m[0] * m[5] - m[4] * m[1]),
          s1(m[0] * m[6] - m[4] * m[2]),
          s2(m[0] * m[7] - m[4] * m[3]),
          s3(m[1] * m[6] - m[5] * m[2]),
          s4(m[1] * m[7] - m[5] * m[3]),
          s5(m[2] * m[7] - m[6] * m[3]),
          c0(m[8] * m[13] - m[12] * m[9]),
          c1(m[8] * m[14] - m[12] * m[10]),
          c2(m[8] * m[15] - m[12] * m[11]),
          c3(m[9] * m[14] - m[13] * m[10]),
          c4(m[9] * m[15] - m[13] * m[11]),
          c5(m[10] * m[15] - m[14] * m[11]) {}

    // 24 products in all.
    double determinant() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};

}  // namespace

// For a scale of 2, 3 and 4, s0 is 6 and c5 is 4, the other products vanish, and the result is 24.
double VXMatrix_FullDeterminant(const VXMatrix* matrix) { return Minors(matrix->m).determinant(); }

double VXMatrix_Determinant(const VXMatrix* matrix) { return VXMatrix_FullDeterminant(matrix); }

// ---- Matrix operations ----

void VXMatrix_TransformVector(const VXMatrix* matrix, const VXVector* v, VXVector* out) {
    const double* m = matrix->m;
    // The result is gathered in a local first, so out may be v itself.
    VXVector r = {m[0] * v->x + m[4] * v->y + m[8] * v->z + m[12], m[1] * v->x + m[5] * v->y + m[9] * v->z + m[13],
                  m[2] * v->x + m[6] * v->y + m[10] * v->z + m[14]};
    *out = r;
}

// Leaves out the translation, as directions need. Any scale in the upper 3x3 part still applies.
void VXMatrix_RotateVector(const VXMatrix* matrix, const VXVector* v, VXVector* out) {
    const double* m = matrix->m;
    VXVector r = {m[0] * v->x + m[4] * v->y + m[8] * v->z, m[1] * v->x + m[5] * v->y + m[9] * v->z,
                  m[2] * v->x + m[6] * v->y + m[10] * v->z};
    *out = r;
}

// Uses the four components as a homogeneous vector, not as a rotation. w decides how much of the
// translation column is added, and the bottom row yields the new w.
void VXMatrix_TransformQuaternion(const VXMatrix* matrix, const VXQuaternion* v, VXQuaternion* out) {
    const double* m = matrix->m;
    VXQuaternion r = {m[0] * v->x + m[4] * v->y + m[8] * v->z + m[12] * v->w,
                      m[1] * v->x + m[5] * v->y + m[9] * v->z + m[13] * v->w,
                      m[2] * v->x + m[6] * v->y + m[10] * v->z + m[14] * v->w,
                      m[3] * v->x + m[7] * v->y + m[11] * v->z + m[15] * v->w};
    *out = r;
}

void VXMatrix_RotateQuaternion(const VXMatrix* matrix, const VXQuaternion* v, VXQuaternion* out) {
    VXMatrix_TransformQuaternion(matrix, v, out);
}

// Computes b * a in column-vector terms, so the result applies a first and b second. With a
// translating by 1 along x and b scaling by 2, the origin ends at x = 2.
void VXMatrix_MultiplyByMatrix(const VXMatrix* a, const VXMatrix* b, VXMatrix* out) {
    const double* x = a->m;
    const double* y = b->m;
    double r[16];
    for (int c = 0; c < 4; ++c) {
        const double* col = x + 4 * c;
        for (int row = 0; row < 4; ++row)
            r[4 * c + row] = y[row] * col[0] + y[4 + row] * col[1] + y[8 + row] * col[2] + y[12 + row] * col[3];
    }
    // Copied only once complete, so out may be the same matrix as a or b.
    memcpy(out->m, r, sizeof r);
}

// The same order as VXMatrix_MultiplyByMatrix, with fewer products because both inputs are taken
// to have the bottom row 0, 0, 0, 1. That row is not read but written as such, so projection
// matrices need the full multiplication.
void VXMatrix_ConcatenateWithMatrix(const VXMatrix* a, const VXMatrix* b, VXMatrix* out) {
    const double* x = a->m;
    const double* y = b->m;
    double r[16];
    for (int c = 0; c < 3; ++c) {
        const double* col = x + 4 * c;
        for (int row = 0; row < 3; ++row) r[4 * c + row] = y[row] * col[0] + y[4 + row] * col[1] + y[8 + row] * col[2];
        r[4 * c + 3] = 0;
    }
    for (int row = 0; row < 3; ++row)
        r[12 + row] = y[row] * x[12] + y[4 + row] * x[13] + y[8 + row] * x[14] + y[12 + row];
    r[15] = 1;
    memcpy(out->m, r, sizeof r);
}

// Inverts a rigid transform by transposing its rotation. This holds only if the upper 3x3 part is
// orthonormal; a matrix with scale needs VXMatrix_Invert.
void VXMatrix_Negate(const VXMatrix* matrix, VXMatrix* out) {
    const double* m = matrix->m;
    double r[16];
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) r[4 * c + row] = m[4 * row + c];
    r[3] = r[7] = r[11] = 0;
    // The inverse translation is the old one, turned back by the transposed rotation and negated.
    // With no rotation, a translation of 3 along x becomes -3.
    for (int row = 0; row < 3; ++row) r[12 + row] = -(r[row] * m[12] + r[4 + row] * m[13] + r[8 + row] * m[14]);
    r[15] = 1;
    memcpy(out->m, r, sizeof r);
}

// General inverse: the adjugate divided by the determinant. Elements are written to out while the
// input is still being read, so the two must be distinct matrices.
void VXMatrix_Invert(const VXMatrix* matrix, VXMatrix* out) {
    const double* m = matrix->m;
    const Minors minors(m);
    // The names bind to the fields of Minors in declaration order, not by name.
    const auto& [s0, s1, s2, s3, s4, s5, c0, c1, c2, c3, c4, c5] = minors;
    double det = minors.determinant();
    // A zero determinant leaves out as it was, with no signal to the caller. The test is exact, so
    // a nearly singular matrix is still inverted, with very large elements.
    if (det == 0) return;
    double inv = 1.0 / det;
    double* o = out->m;
    // The adjugate of the stored array read row by row is the transposed inverse read column by
    // column, so the same expansion serves either storage order.
    o[0] = (m[5] * c5 - m[6] * c4 + m[7] * c3) * inv;
    o[4] = (-m[4] * c5 + m[6] * c2 - m[7] * c1) * inv;
    o[8] = (m[4] * c4 - m[5] * c2 + m[7] * c0) * inv;
    o[12] = (-m[4] * c3 + m[5] * c1 - m[6] * c0) * inv;
    o[1] = (-m[1] * c5 + m[2] * c4 - m[3] * c3) * inv;
    o[5] = (m[0] * c5 - m[2] * c2 + m[3] * c1) * inv;
    o[9] = (-m[0] * c4 + m[1] * c2 - m[3] * c0) * inv;
    o[13] = (m[0] * c3 - m[1] * c1 + m[2] * c0) * inv;
    o[2] = (m[13] * s5 - m[14] * s4 + m[15] * s3) * inv;
    o[6] = (-m[12] * s5 + m[14] * s2 - m[15] * s1) * inv;
    o[10] = (m[12] * s4 - m[13] * s2 + m[15] * s0) * inv;
    o[14] = (-m[12] * s3 + m[13] * s1 - m[14] * s0) * inv;
    o[3] = (-m[9] * s5 + m[10] * s4 - m[11] * s3) * inv;
    o[7] = (m[8] * s5 - m[10] * s2 + m[11] * s1) * inv;
    o[11] = (-m[8] * s4 + m[9] * s2 - m[11] * s0) * inv;
    o[15] = (m[8] * s3 - m[9] * s1 + m[10] * s0) * inv;
}

bool VXMatrix_Project(const VXMatrix* modelView, const VXMatrix* projection, const int32_t viewport[4], double x,
                      double y, double z, double* windowX, double* windowY, double* windowZ) {
    // w = 1 marks a point, so the translation of the model-view matrix applies.
    VXQuaternion p = {x, y, z, 1}, eye, clip;
    VXMatrix_TransformQuaternion(modelView, &p, &eye);
    VXMatrix_TransformQuaternion(projection, &eye, &clip);
    // The perspective division has no result at w = 0; the window coordinates then stay unwritten.
    if (clip.w == 0) return false;
    double nx = clip.x / clip.w, ny = clip.y / clip.w, nz = clip.z / clip.w;
    // Maps -1 to 1 onto the viewport, given as x, y, width and height. With a viewport of 0, 0,
    // 800, 600, nx = 0 lands at 400 and ny = 0.5 at 450.
    double wx = viewport[0] + viewport[2] * (nx * 0.5 + 0.5);
    double wy = viewport[1] + viewport[3] * (ny * 0.5 + 0.5);
    double wz = nz * 0.5 + 0.5;
    if (wz > 1) {
        wx = -wx;
        wy = -wy;
    }
    *windowX = wx;
    *windowY = wy;
    *windowZ = wz;
    return true;
}

// ---- Quaternions ----

void VXQuaternion_Clear(VXQuaternion* q) { *q = {0, 0, 0, 1}; }

void VXQuaternion_Copy(const VXQuaternion* source, VXQuaternion* destination) { *destination = *source; }

void VXQuaternion_Add(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out) {
    *out = {a->x + b->x, a->y + b->y, a->z + b->z, a->w + b->w};
}

void VXQuaternion_Substract(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out) {
    *out = {a->x - b->x, a->y - b->y, a->z - b->z, a->w - b->w};
}

// The Hamilton product. As a rotation, a * b applies b first and then a, the reverse of the
// argument order in VXMatrix_MultiplyByMatrix.
void VXQuaternion_Multiply(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out) {
    VXQuaternion r = {
        a->w * b->x + a->x * b->w + a->y * b->z - a->z * b->y, a->w * b->y + a->y * b->w + a->z * b->x - a->x * b->z,
        a->w * b->z + a->z * b->w + a->x * b->y - a->y * b->x, a->w * b->w - a->x * b->x - a->y * b->y - a->z * b->z};
    *out = r;
}

void VXQuaternion_Divide(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out) {
    // Multiplies by the conjugate of b over its squared length, so b need not be a unit
    // quaternion, but it must not be zero.
    double n = VXQuaternion_Dot(b, b);
    VXQuaternion conj = {-b->x, -b->y, -b->z, b->w}, r;
    VXQuaternion_Multiply(a, &conj, &r);
    *out = {r.x / n, r.y / n, r.z / n, r.w / n};
}

double VXQuaternion_Dot(const VXQuaternion* a, const VXQuaternion* b) {
    return a->x * b->x + a->y * b->y + a->z * b->z + a->w * b->w;
}

double VXQuaternion_Length(const VXQuaternion* q) { return std::sqrt(VXQuaternion_Dot(q, q)); }

// A zero quaternion stays all zeros, which is not the identity rotation that VXQuaternion_Clear
// sets.
void VXQuaternion_Normalize(const VXQuaternion* q, VXQuaternion* out) {
    double l = VXQuaternion_Length(q);
    if (l == 0) {
        *out = {0, 0, 0, 0};
        return;
    }
    *out = {q->x / l, q->y / l, q->z / l, q->w / l};
}

void VXQuaternion_Conjugate(const VXQuaternion* q, VXQuaternion* out) { *out = {-q->x, -q->y, -q->z, q->w}; }

void VXQuaternion_Inverse(const VXQuaternion* q, VXQuaternion* out) {
    double l = VXQuaternion_Length(q);
    *out = {-q->x / l, -q->y / l, -q->z / l, q->w / l};
}

void VXQuaternion_Square(const VXQuaternion* q, VXQuaternion* out) {
    // q times itself, where the cross terms cancel; for a unit quaternion this doubles the
    // rotation angle.
    double w2 = 2 * q->w;
    *out = {w2 * q->x, w2 * q->y, w2 * q->z, q->w * q->w - q->x * q->x - q->y * q->y - q->z * q->z};
}

void VXQuaternion_SquareRoot(const VXQuaternion* q, VXQuaternion* out) {
    double r = std::sqrt(q->x * q->x + q->y * q->y + q->w * q->w);
    double g = r == 0 ? 1 : 1 / r;
    double x = g * q->x, w = g * q->w;
    double h = 1 / std::sqrt(x * x + w * w);
    double k = std::sqrt(g);
    VXQuaternion o;
    o.x = std::sqrt((1 - g * q->z) / 2) * k * x * h;
    o.y = std::sqrt((g * q->z + 1) / 2) * k;
    o.z = q->z;
    o.w = o.y * w * h;
    *out = o;
}

// Reads only x, y and z, as an axis times half the rotation angle in radians; w is ignored.
void VXQuaternion_Exp(const VXQuaternion* q, VXQuaternion* out) {
    double theta = std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z);
    // sin(theta) / theta tends to 1, so the limit is used for tiny angles and 0 / 0 is avoided.
    double f = theta <= kEpsilon ? 1 : std::sin(theta) / theta;
    *out = {f * q->x, f * q->y, f * q->z, std::cos(theta)};
}

void VXQuaternion_Log(const VXQuaternion* q, VXQuaternion* out) {
    double v = std::sqrt(q->x * q->x + q->y * q->y + q->z * q->z);
    if (v == 0) {
        *out = {0, 0, 0, 0};
        return;
    }
    // atan2 gives half the rotation angle from the ratio of v to w, so the length of q does not
    // affect the result. For 90 degrees about z, v and w are both about 0.7071 and z comes out
    // near 0.7854, which is 45 degrees in radians.
    double f = std::atan2(v, q->w) / v;
    *out = {q->x * f, q->y * f, q->z * f, 0};
}

void VXQuaternion_LogDifference(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out) {
    VXQuaternion inv, p;
    VXQuaternion_Inverse(a, &inv);
    VXQuaternion_Multiply(&inv, b, &p);
    VXQuaternion_Log(&p, out);
}

// Expects a unit quaternion, since the length is not divided out; another length would not give a
// pure rotation.
void VXQuaternion_GetMatrix(const VXQuaternion* q, VXMatrix* out) {
    double x = q->x, y = q->y, z = q->z, w = q->w;
    double* m = out->m;
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y + z * w);
    m[2] = 2 * (x * z - y * w);
    m[3] = 0;
    m[4] = 2 * (x * y - z * w);
    m[5] = 1 - 2 * (x * x + z * z);
    m[6] = 2 * (y * z + x * w);
    m[7] = 0;
    m[8] = 2 * (x * z + y * w);
    m[9] = 2 * (y * z - x * w);
    m[10] = 1 - 2 * (x * x + y * y);
    m[11] = 0;
    m[12] = m[13] = m[14] = 0;
    m[15] = 1;
}

void VXQuaternion_SetFromMatrix(VXQuaternion* out, const VXMatrix* matrix) {
    double q[4];  // x, y, z, w
    double trace = at(matrix, 0, 0) + at(matrix, 1, 1) + at(matrix, 2, 2);
    // With a positive trace, w is at least one half, so dividing by s is well conditioned.
    if (trace > 0) {
        double s = std::sqrt(trace + 1);
        q[3] = s / 2;
        double f = 0.5 / s;
        q[0] = (at(matrix, 2, 1) - at(matrix, 1, 2)) * f;
        q[1] = (at(matrix, 0, 2) - at(matrix, 2, 0)) * f;
        q[2] = (at(matrix, 1, 0) - at(matrix, 0, 1)) * f;
    } else {
        // Otherwise w may be close to zero, so the largest diagonal element picks the component to
        // solve for first, and j and k follow it in cyclic order. For a half turn about z the
        // diagonal is -1, -1, 1, so i = 2, s = 2 and q becomes (0, 0, 1, 0).
        int i = 0;
        if (at(matrix, 1, 1) > at(matrix, 0, 0)) i = 1;
        if (at(matrix, 2, 2) > at(matrix, i, i)) i = 2;
        int j = (i + 1) % 3, k = (j + 1) % 3;
        double s = std::sqrt(at(matrix, i, i) - at(matrix, j, j) - at(matrix, k, k) + 1);
        q[i] = s / 2;
        double f = s != 0 ? 0.5 / s : 0;
        q[3] = (at(matrix, k, j) - at(matrix, j, k)) * f;
        q[j] = (at(matrix, j, i) + at(matrix, i, j)) * f;
        q[k] = (at(matrix, k, i) + at(matrix, i, k)) * f;
    }
    VXQuaternion r = {q[0], q[1], q[2], q[3]};
    // Renormalising removes the drift of a matrix that is only approximately a rotation.
    if (VXQuaternion_Dot(&r, &r) != 0) VXQuaternion_Normalize(&r, &r);
    *out = r;
}

// The closed form of qx * qy * qz from half angles, which gives the same rotation as
// VXMatrix_SetRotationFromAngles for the same angles.
void VXQuaternion_SetFromRotationAngles(VXQuaternion* out, double x, double y, double z) {
    double hx = x * kDegToRad / 2, hy = y * kDegToRad / 2, hz = z * kDegToRad / 2;
    double cx = std::cos(hx), sx = std::sin(hx), cy = std::cos(hy), sy = std::sin(hy), cz = std::cos(hz),
           sz = std::sin(hz);
    *out = {cx * sy * sz + sx * cy * cz, cx * sy * cz - sx * cy * sz, sx * sy * cz + cx * cy * sz,
            cx * cy * cz - sx * sy * sz};
}

void VXQuaternion_GetRotationAngles(const VXQuaternion* q, double* x, double* y, double* z) {
    VXMatrix m;
    VXQuaternion_GetMatrix(q, &m);
    VXMatrix_GetRotationAngles(&m, x, y, z);
}

void VXQuaternion_SetFromRotationAxisAndAngle(VXQuaternion* out, const VXVector* axis, double angle) {
    double l = VXVector_Length(axis);
    // Like the matrix version, a zero, infinite or NaN axis length gives the identity.
    if (!(l > 0) || !std::isfinite(l)) {
        VXQuaternion_Clear(out);
        return;
    }
    double h = angle * kDegToRad / 2, s = std::sin(h);
    *out = {s * axis->x / l, s * axis->y / l, s * axis->z / l, std::cos(h)};
}

void VXQuaternion_GetRotationAxisAndAngle(const VXQuaternion* q, VXVector* axis, double* angle) {
    double l = VXQuaternion_Length(q);
    // Dividing by the length lets q have any size, and a zero quaternion is read as no rotation.
    // The clamp keeps both the square root and acos in their domains.
    double w = l > 0 ? clampUnit(q->w / l) : 1;
    double s = std::sqrt(1 - w * w);
    // s is the sine of half the angle and the divisor for the axis. Rotations below about 0.16
    // degrees are reported as 0, while w = -1 gives 360.
    if (std::fabs(w - 1) < kEpsilon || s == 0) {
        // No rotation (or a full turn): any axis serves.
        if (angle) *angle = std::fabs(w - 1) < kEpsilon ? 0 : 2 * std::acos(w) * kRadToDeg;
        if (axis) *axis = {1, 0, 0};
        return;
    }
    // The angle runs from 0 to 360 and is not reduced to the shorter way round. Either output
    // pointer may be null.
    if (angle) *angle = 2 * std::acos(w) * kRadToDeg;
    if (axis) *axis = {q->x / l / s, q->y / l / s, q->z / l / s};
}

// Scales the angle as extracted, so a q with negative w, whose angle exceeds 180, is scaled along
// the long way round.
void VXQuaternion_ScaleAngle(const VXQuaternion* q, VXQuaternion* out, double factor) {
    VXVector axis;
    double angle;
    VXQuaternion_GetRotationAxisAndAngle(q, &axis, &angle);
    VXQuaternion_SetFromRotationAxisAndAngle(out, &axis, factor * angle);
}

void VXQuaternion_SetFromVectors(VXQuaternion* out, const VXVector* from, const VXVector* to) {
    VXVector axis;
    double angle;
    if (!rotationBetween(from, to, &axis, &angle))
        VXQuaternion_Clear(out);
    else
        VXQuaternion_SetFromRotationAxisAndAngle(out, &axis, angle);
}

void VXQuaternion_LinearInterpolation(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out, double t) {
    VXQuaternion e = *b;
    // q and -q are the same rotation; flipping b when the dot product is negative takes the
    // shorter arc and keeps the blend of unit inputs from cancelling to zero for t between 0 and
    // 1.
    if (VXQuaternion_Dot(a, b) < 0) e = {-e.x, -e.y, -e.z, -e.w};
    double s = 1 - t;
    VXQuaternion r = {s * a->x + t * e.x, s * a->y + t * e.y, s * a->z + t * e.z, s * a->w + t * e.w};
    VXQuaternion_Normalize(&r, out);
}

// Blends at constant angular speed and expects unit inputs, since the dot product is used directly
// as a cosine. From the identity to 90 degrees about z, theta is 45 degrees; at t = 0.5 both
// weights are about 0.541 and the result is 45 degrees about z.
void VXQuaternion_SphericalLinearInterpolation(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out,
                                               double t) {
    double c = VXQuaternion_Dot(a, b);
    VXQuaternion e = *b;
    if (c < 0) {
        c = -c;
        e = {-e.x, -e.y, -e.z, -e.w};
    }
    double w1, w2;
    // After the flip theta is at most 90 degrees, so its sine vanishes only when the inputs nearly
    // coincide. Linear weights then replace the division, and a dot product rounded above 1 never
    // reaches acos.
    if (1 - c > kEpsilon) {
        double theta = std::acos(c), s = std::sin(theta);
        w1 = std::sin((1 - t) * theta) / s;
        w2 = std::sin(t * theta) / s;
    } else {
        w1 = 1 - t;
        w2 = t;
    }
    VXQuaternion r = {w1 * a->x + w2 * e.x, w1 * a->y + w2 * e.y, w1 * a->z + w2 * e.z, w1 * a->w + w2 * e.w};
    // Needed for the linear weights, whose blend is slightly shorter than 1, and it also removes
    // rounding from the other case.
    VXQuaternion_Normalize(&r, out);
}
