#pragma once
// Double-precision 3-D math on caller-owned storage: vectors of three components, 4x4 matrices in
// column-major (OpenGL) order and rotation quaternions (x, y, z, w; w the scalar part).
//
// The element of row r and column c of a matrix is at index 4c + r; columns 0 to 2 hold the
// images of the axes, indices 12 to 14 the translation. Vectors are columns (M maps p to M·p), so
// a transformation A followed by B is B·A. Angles are in degrees. Nothing allocates; outputs may
// be the inputs, except for VXMatrix_Invert.

#include <cstdint>

#include "platform/Ks/core/KsBase.h"

struct VXVector {
    double x, y, z;
};

struct VXQuaternion {
    double x, y, z, w;
};

struct VXMatrix {
    double m[16];
};

extern "C" {

VX_EXPORT VXVector* VXVector_Make(VXVector* out, double x, double y, double z);
VX_EXPORT bool VXVector_EqualsVector(const VXVector* a, const VXVector* b);
VX_EXPORT void VXVector_Add(const VXVector* a, const VXVector* b, VXVector* out);
VX_EXPORT void VXVector_Substract(const VXVector* a, const VXVector* b, VXVector* out);
VX_EXPORT void VXVector_Scale(const VXVector* v, VXVector* out, double factor);
VX_EXPORT double VXVector_Length(const VXVector* v);
VX_EXPORT void VXVector_Normalize(const VXVector* v, VXVector* out);
VX_EXPORT double VXVector_DotProduct(const VXVector* a, const VXVector* b);
VX_EXPORT void VXVector_CrossProduct(const VXVector* a, const VXVector* b, VXVector* out);
VX_EXPORT void VXVector_LinearInterpolation(const VXVector* a, const VXVector* b, VXVector* out, double t);

VX_EXPORT void VXMatrix_Clear(VXMatrix* matrix);
VX_EXPORT void VXMatrix_SetIdentity(VXMatrix* matrix);
VX_EXPORT void VXMatrix_Copy(const VXMatrix* source, VXMatrix* destination);
VX_EXPORT bool VXMatrix_IsIdentity(const VXMatrix* matrix);
VX_EXPORT bool VXMatrix_EqualsMatrix(const VXMatrix* a, const VXMatrix* b);
VX_EXPORT void VXMatrix_SetTranslation(VXMatrix* matrix, double x, double y, double z);
VX_EXPORT void VXMatrix_SetScaleUniform(VXMatrix* matrix, double factor);
VX_EXPORT void VXMatrix_SetScale(VXMatrix* matrix, double x, double y, double z);
VX_EXPORT void VXMatrix_SetRotationAroundAxisX(VXMatrix* matrix, double angle);
VX_EXPORT void VXMatrix_SetRotationAroundAxisY(VXMatrix* matrix, double angle);
VX_EXPORT void VXMatrix_SetRotationAroundAxisZ(VXMatrix* matrix, double angle);
// Rx(x) · Ry(y) · Rz(z): a point turns about Z first, then Y, then X.
VX_EXPORT void VXMatrix_SetRotationFromAngles(VXMatrix* matrix, double x, double y, double z);
// A zero-length axis gives the identity.
VX_EXPORT void VXMatrix_SetRotationFromAxisAndAngle(VXMatrix* matrix, const VXVector* axis, double angle);
// The rotation that turns `from` onto the direction of `to`; opposite vectors turn by 180 degrees
// about an axis perpendicular to `from`.
VX_EXPORT void VXMatrix_SetRotationFromVectors(VXMatrix* matrix, const VXVector* from, const VXVector* to);
VX_EXPORT void VXMatrix_GetRotationAngles(const VXMatrix* matrix, double* x, double* y, double* z);
VX_EXPORT void VXMatrix_GetRotationAxisAndAngle(const VXMatrix* matrix, VXVector* axis, double* angle);
VX_EXPORT void VXMatrix_GetVectorX(const VXMatrix* matrix, VXVector* out);
VX_EXPORT void VXMatrix_GetVectorY(const VXMatrix* matrix, VXVector* out);
VX_EXPORT void VXMatrix_GetVectorZ(const VXMatrix* matrix, VXVector* out);
VX_EXPORT void VXMatrix_GetVectorW(const VXMatrix* matrix, VXVector* out);
VX_EXPORT void VXMatrix_TransformVector(const VXMatrix* matrix, const VXVector* v, VXVector* out);
VX_EXPORT void VXMatrix_RotateVector(const VXMatrix* matrix, const VXVector* v, VXVector* out);
// out = M · v for a four-component v (the two names are the same operation).
VX_EXPORT void VXMatrix_TransformQuaternion(const VXMatrix* matrix, const VXQuaternion* v, VXQuaternion* out);
VX_EXPORT void VXMatrix_RotateQuaternion(const VXMatrix* matrix, const VXQuaternion* v, VXQuaternion* out);
// out = b · a.
VX_EXPORT void VXMatrix_MultiplyByMatrix(const VXMatrix* a, const VXMatrix* b, VXMatrix* out);
// The affine product b · a, with the fourth row (0, 0, 0, 1).
VX_EXPORT void VXMatrix_ConcatenateWithMatrix(const VXMatrix* a, const VXMatrix* b, VXMatrix* out);
// The inverse of a rigid transform (rotation and translation).
VX_EXPORT void VXMatrix_Negate(const VXMatrix* matrix, VXMatrix* out);
VX_EXPORT double VXMatrix_Determinant(const VXMatrix* matrix);
VX_EXPORT double VXMatrix_FullDeterminant(const VXMatrix* matrix);
// Leaves `out` untouched when the matrix is singular; `out` must not be `matrix`.
VX_EXPORT void VXMatrix_Invert(const VXMatrix* matrix, VXMatrix* out);
// Window coordinates of an object point; false (nothing written) when its clip w is 0.
VX_EXPORT bool VXMatrix_Project(const VXMatrix* modelView, const VXMatrix* projection, const int32_t viewport[4],
                                double x, double y, double z, double* windowX, double* windowY, double* windowZ);
VX_EXPORT void VXGLMakeTransformationMatrix(VXMatrix* matrix, double angleX, double angleY, double angleZ,
                                            double translationX, double translationY, double translationZ);

VX_EXPORT void VXQuaternion_Clear(VXQuaternion* q);
VX_EXPORT void VXQuaternion_Copy(const VXQuaternion* source, VXQuaternion* destination);
VX_EXPORT void VXQuaternion_Add(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out);
VX_EXPORT void VXQuaternion_Substract(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out);
// The Hamilton product a ⊗ b: turns by b first, then by a.
VX_EXPORT void VXQuaternion_Multiply(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out);
VX_EXPORT void VXQuaternion_Divide(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out);
VX_EXPORT double VXQuaternion_Dot(const VXQuaternion* a, const VXQuaternion* b);
VX_EXPORT double VXQuaternion_Length(const VXQuaternion* q);
VX_EXPORT void VXQuaternion_Normalize(const VXQuaternion* q, VXQuaternion* out);
VX_EXPORT void VXQuaternion_Conjugate(const VXQuaternion* q, VXQuaternion* out);
// The conjugate divided by the length: the inverse of the normalised quaternion.
VX_EXPORT void VXQuaternion_Inverse(const VXQuaternion* q, VXQuaternion* out);
VX_EXPORT void VXQuaternion_Square(const VXQuaternion* q, VXQuaternion* out);
VX_EXPORT void VXQuaternion_SquareRoot(const VXQuaternion* q, VXQuaternion* out);
VX_EXPORT void VXQuaternion_Exp(const VXQuaternion* q, VXQuaternion* out);
// The logarithm of a unit quaternion: (v/|v| · atan2(|v|, w), 0), so that Exp(Log(q)) = q.
VX_EXPORT void VXQuaternion_Log(const VXQuaternion* q, VXQuaternion* out);
VX_EXPORT void VXQuaternion_LogDifference(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out);
VX_EXPORT void VXQuaternion_GetMatrix(const VXQuaternion* q, VXMatrix* out);
VX_EXPORT void VXQuaternion_SetFromMatrix(VXQuaternion* out, const VXMatrix* matrix);
VX_EXPORT void VXQuaternion_SetFromRotationAngles(VXQuaternion* out, double x, double y, double z);
VX_EXPORT void VXQuaternion_GetRotationAngles(const VXQuaternion* q, double* x, double* y, double* z);
// A zero-length axis gives the identity.
VX_EXPORT void VXQuaternion_SetFromRotationAxisAndAngle(VXQuaternion* out, const VXVector* axis, double angle);
VX_EXPORT void VXQuaternion_GetRotationAxisAndAngle(const VXQuaternion* q, VXVector* axis, double* angle);
VX_EXPORT void VXQuaternion_ScaleAngle(const VXQuaternion* q, VXQuaternion* out, double factor);
VX_EXPORT void VXQuaternion_SetFromVectors(VXQuaternion* out, const VXVector* from, const VXVector* to);
VX_EXPORT void VXQuaternion_LinearInterpolation(const VXQuaternion* a, const VXQuaternion* b, VXQuaternion* out,
                                                double t);
VX_EXPORT void VXQuaternion_SphericalLinearInterpolation(const VXQuaternion* a, const VXQuaternion* b,
                                                         VXQuaternion* out, double t);

}  // extern "C"
