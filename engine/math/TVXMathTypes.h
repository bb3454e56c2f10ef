#pragma once
// The value types of the engine's math: plain standard-layout structures without identity, made
// of the engine scalar (a 64-bit float; rectangles use 32-bit floats). Functions take pointers to
// their inputs and write their result through an output pointer.
//
// Conventions every later part of the engine follows:
// - A TVXMatrix4x4 holds 16 scalars in the OpenGL memory order: m0..m2 are the image of the X
//   axis, m4..m6 of Y, m8..m10 of Z, m12..m14 the translation; the element of row r and column c
//   (column-vector notation) is m[4c + r]. A point p maps to (p.x·m0 + p.y·m4 + p.z·m8 + m12, …).
// - TVXMatrix4x4Mult(a, b, out) applies a first and then b (column-vector out = B·A).
// - An affine matrix is scale, then rotation, then translation: Mult(Mult(S, R), T).
// - Quaternions are (x, y, z, w), the identity (0, 0, 0, 1); they are normalised only on request.
// - Euler angles are radians about X, then Y, then Z (column-vector Rz·Ry·Rx).
// - An axis-angle value is a 4-vector: the axis (any length) and the angle in radians.

#include "engine/foundation/TVXBaseTypes.h"

struct TVXVector2 {
    TVXFloat x, y;
};

struct TVXVector3 {
    TVXFloat x, y, z;
};

struct TVXVector4 {
    TVXFloat x, y, z, w;
};

// x, y, z the vector part, w the scalar part.
using TVXQuaternion = TVXVector4;

struct TVXRect {
    float x, y, width, height;
};

struct TVXMatrix4x4 {
    TVXFloat m[16];
};

// The plane a·x + b·y + c·z + d = 0: the normal (a, b, c) follows d.
struct TVXPlane {
    TVXFloat d, a, b, c;
};

// The radius first.
struct TVXSphere {
    TVXFloat radius;
    TVXVector3 center;
};

// Counter-clockwise winding gives the normal (p1 − p0) × (p2 − p0).
struct TVXTriangle3 {
    TVXVector3 p0, p1, p2;
};

// The direction need not be of unit length (that of a segment's ray is).
struct TVXRay3 {
    TVXVector3 origin;
    TVXVector3 direction;
};

struct TVXSegment3 {
    TVXVector3 a, b;
};
